#include "shell/bridge.hpp"

namespace shell {

std::string_view bridge_script() {
    // Answers are JSON text envelopes; a refusal rejects with the plain error text so the page can
    // show it unchanged.
    return R"JS((() => {
  if (window.__SHELL__) return;
  const port = window.webkit.messageHandlers.shell;
  const callbacks = new Map();
  let nextCallback = 1;
  const unwrap = (text) => {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({
      invoke(cmd, args = {}) {
        return port.postMessage(JSON.stringify({ cmd, args })).then(unwrap, (e) => {
          throw String(e && e.message !== undefined ? e.message : e);
        });
      },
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
