#include "shell/bridge.hpp"

namespace shell {

std::string_view bridge_script() {
    // Answers are JSON text envelopes; a refusal rejects with the plain error text so the page can
    // show it unchanged. An answer given while the shell handles the message comes back as the
    // message's reply; one given later (a dialog, a long command) comes through settle() with
    // the call's number, and the reply itself is then empty.
    return R"JS((() => {
  if (window.__SHELL__) return;
  const port = window.webkit.messageHandlers.shell;
  const callbacks = new Map();
  let nextCallback = 1;
  const calls = new Map();
  let nextCall = 1;
  const settle = (id, answer) => {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(answer.error);
  };
  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({
      invoke(cmd, args = {}) {
        const id = nextCall++;
        return new Promise((resolve, reject) => {
          calls.set(id, { resolve, reject });
          port
            .postMessage(JSON.stringify({ cmd, args, id }))
            .then((text) => {
              if (text !== undefined) settle(id, JSON.parse(text));
            })
            .catch((e) => settle(id, { ok: false, error: String(e && e.message !== undefined ? e.message : e) }));
        });
      },
      settle,
      transformCallback(fn) {
        const id = nextCallback++;
        callbacks.set(id, fn);
        return id;
      },
      runCallback(id, data) {
        const fn = callbacks.get(id);
        if (fn) fn(data);
      },
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

}  // namespace shell
