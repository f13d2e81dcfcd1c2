// The shell in a real window (run under dbus-run-session and xvfb-run): the test page calls
// commands through the bridge, receives events from another thread, meets the policy, is
// locked to our scheme, comes back after its web process is killed, and receives a file
// dragged from another program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "page_process.hpp"
#include "platform/process.hpp"
#include "shell/gtk_shell.hpp"
#include "shell_test_page.hpp"
#include "test_support/child_processes.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;

const char* kCsp = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

shell::ApplicationContext test_context(const std::string& identifier) {
    shell::ApplicationContext c;
    c.config.product_name = "Shell Test";
    c.config.version = "0.6.0";
    c.config.identifier = identifier;
    shell::WindowConfig window;
    window.title = "Shell test window";
    window.size = {1080, 800};
    window.min_size = shell::LogicalSize{820, 600};
    c.config.windows = {window};
    c.config.security.csp = kCsp;
    c.package.version = shell::parse_semver("0.6.0");
    for (const char* name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|title"}) {
        c.acl.allowed[name] = {{{true, {}}, {"main"}, {}, {}}};
    }
    c.assets = shell_test::test_page();
    return c;
}

// The shell's window, whatever it holds.
GtkWindow* main_window() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !found; w = w->next) {
        if (GTK_IS_APPLICATION_WINDOW(w->data)) found = GTK_WINDOW(w->data);
    }
    g_list_free(windows);
    return found;
}

GtkWidget* window_child() {
    GtkWindow* window = main_window();
    return window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
}

WebKitWebView* find_view() {
    GtkWidget* child = window_child();
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

void close_window(WebKitWebView* view) {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// As an idle call: from any thread, and after what the main loop is doing now.
gboolean close_shell_window(gpointer) {
    if (auto* window = main_window()) gtk_widget_destroy(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

// Runs `body` (the body of an async JS function returning a string) in the page.
void run_js(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done) {
    auto* heap = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> callback(static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                (*callback)(std::string("JS error: ") + error->message);
                g_error_free(error);
                return;
            }
            gchar* text = jsc_value_to_string(value);
            (*callback)(text);
            g_free(text);
            g_object_unref(value);
        },
        heap);
}

// Calls `fn` with the arguments of each emission of `signal` on `instance` (between the instance
// and the user data) for as long as the instance lives.
template <class... Args>
void on_signal(gpointer instance, const char* signal, std::type_identity_t<std::function<void(Args...)>> fn) {
    using Fn = std::function<void(Args...)>;
    g_signal_connect_data(instance, signal,
                          G_CALLBACK(+[](gpointer, Args... args, gpointer data) { (*static_cast<Fn*>(data))(args...); }),
                          new Fn(std::move(fn)), [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); },
                          GConnectFlags{});
}

// Calls `fn` each time the view reaches `stage` in loading a document.
void on_load(WebKitWebView* view, WebKitLoadEvent stage, std::function<void()> fn) {
    on_signal<WebKitLoadEvent>(view, "load-changed", [stage, fn = std::move(fn)](WebKitLoadEvent event) {
        if (event == stage) fn();
    });
}

// Calls `fn` each time the view's web process ends.
void on_process_end(WebKitWebView* view, std::function<void()> fn) {
    on_signal<WebKitWebProcessTerminationReason>(view, "web-process-terminated",
                                                 [fn = std::move(fn)](WebKitWebProcessTerminationReason) { fn(); });
}

// The live web processes WebKit runs for this test, by pid. Its network process is a child of
// the test too, under another name.
std::set<pid_t> web_processes() {
    std::set<pid_t> found;
    for (const auto& child : test_support::child_processes()) {
        // A killed process stays as a zombie until WebKit reaps it.
        if (child.command.starts_with("WebKitWebProces") && child.state != 'Z') found.insert(child.pid);
    }
    return found;
}

// The one web process not in `known`: the one serving the window now; 0 unless there is exactly one.
pid_t new_web_process(const std::set<pid_t>& known) {
    std::vector<pid_t> fresh;
    std::ranges::set_difference(web_processes(), known, std::back_inserter(fresh));
    return fresh.size() == 1 ? fresh.front() : 0;
}

// Runs `fn` from the main loop after `ms` milliseconds.
void run_later(guint ms, std::function<void()> fn) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer call) -> gboolean {
            (*static_cast<std::function<void()>*>(call))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer call) { delete static_cast<std::function<void()>*>(call); });
}

// Calls `fn` on the main loop once a view has decided on a navigation to `uri`: the hook runs
// before every handler of the signal, the idle call after all of them.
void after_navigation_decided(std::string uri, std::function<void()> fn) {
    struct Wait {
        std::string uri;
        std::function<void()> fn;
    };
    g_signal_add_emission_hook(
        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
            auto& wait = *static_cast<Wait*>(data);
            if (g_value_get_enum(&params[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return TRUE;
            auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
            auto* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(decision));
            if (wait.uri != webkit_uri_request_get_uri(request)) return TRUE;
            run_later(0, std::move(wait.fn));
            return FALSE;
        },
        new Wait{std::move(uri), std::move(fn)}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

// Only a hang runs out these limits; a loaded machine is slow, not wrong.
constexpr guint kRunHangSeconds = 150;

// Runs the shell with the test page until the window closes; `on_ready` runs once the page has
// loaded. A stuck run ends after kRunHangSeconds.
void run_shell(const std::string& identifier, shell::InvokeHandler invoke, std::function<void(WebKitWebView*)> on_ready) {
    bool ready_called = false;
    auto app = shell::Builder()
                   .setup([&](const shell::AppHandle&) {
                       WebKitWebView* view = find_view();
                       ASSERT_NE(view, nullptr);
                       on_load(view, WEBKIT_LOAD_FINISHED, [&, view] {
                           if (std::exchange(ready_called, true)) return;
                           on_ready(view);
                       });
                   })
                   .invoke_handler(std::move(invoke))
                   .build(test_context(identifier));
    bool timed_out = false;
    const guint timeout = g_timeout_add_seconds(kRunHangSeconds, [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        close_shell_window(nullptr);
        return G_SOURCE_REMOVE;
    }, &timed_out);
    char arg0[] = "shell_window_test";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(app.run(1, argv, {}), 0);
    if (!timed_out) g_source_remove(timeout);
    EXPECT_FALSE(timed_out) << "the page did not finish in time";
    EXPECT_TRUE(ready_called) << "the page never loaded";
}

TEST(ShellWindow, CommandsRefusalsEventsAndPolicy) {
    std::vector<std::jthread> threads;
    std::string summary;
    run_shell(
        "com.quellwise.tesmar.test.commands",
        [&](const shell::AppHandle& app, shell::Invocation call) {
            if (call.name == "test_echo") {
                call.reply.resolve(call.args.dump());
                return true;
            }
            if (call.name == "emit_from_thread") {
                const int count = call.args.at("count").get<int>();
                threads.emplace_back([app, count, reply = call.reply] {
                    for (int n = 1; n <= count; ++n) app->emit("test:tick", json{{"n", n}}.dump());
                    reply.resolve("\"done\"");
                });
                return true;
            }
            return false;
        },
        [&](WebKitWebView* view) {
            run_js(view, R"JS(
const S = window.__SHELL__;
const out = { title: document.title };
const got = [];
out.listenId = await S.invoke('plugin:event|listen',
    { event: 'test:tick', target: { kind: 'Any' }, handler: S.transformCallback((e) => got.push(e)) });
out.echo = await S.invoke('test_echo', { text: 'a "quoted" \u2028 text', n: [1, 2] });
const refusal = async (cmd) => { try { await S.invoke(cmd); return 'resolved'; } catch (e) { return e; } };
out.refused = await refusal('plugin:window|close');
out.unknown = await refusal('get_statu');
out.unhandled = await refusal('plugin:window|title');
out.badArgs = await refusal('plugin:event|listen');
out.fromThread = await S.invoke('emit_from_thread', { count: 200 });
// Waits for a condition; only a hang runs out the 45 s.
const until = async (done) => {
  for (const end = Date.now() + 45000; !done() && Date.now() < end;) await new Promise((r) => setTimeout(r, 10));
};
await until(() => got.length >= 200);
out.events = got;
const s = document.createElement('script');
s.textContent = 'window.inlineRan = true';
document.head.append(s);
// An inline script that may run runs as it is inserted; the refusal is reported later.
out.inlineRan = !!window.inlineRan;
await until(() => window.seen.violations.some((v) => v.startsWith('script-src')));
out.violations = window.seen.violations;
return JSON.stringify(out);
)JS",
                   [&, view](std::string result) {
                       summary = std::move(result);
                       close_window(view);
                   });
        });

    const auto out = json::parse(summary, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << summary;
    EXPECT_EQ(out["title"], "Shell test page");
    EXPECT_EQ(out["echo"], json::parse(R"({"text":"a \"quoted\" \u2028 text","n":[1,2]})"));
    EXPECT_EQ(out["refused"], "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(out["unknown"], "Command get_statu not found");
    EXPECT_EQ(out["unhandled"], "Command plugin:window|title not found");
    EXPECT_EQ(out["badArgs"], "invalid args `event` for command `listen`: command listen missing required key event");
    EXPECT_EQ(out["fromThread"], "done");
    ASSERT_TRUE(out["listenId"].is_number());
    ASSERT_EQ(out["events"].size(), 200u);
    for (int n = 1; n <= 200; ++n) {
        const auto& e = out["events"][static_cast<std::size_t>(n - 1)];
        ASSERT_EQ(e, (json{{"event", "test:tick"}, {"id", out["listenId"]}, {"payload", {{"n", n}}}})) << "event " << n;
    }
    EXPECT_FALSE(out["inlineRan"].get<bool>()) << "an inline script ran despite the policy";
    EXPECT_THAT(out["violations"].get<std::vector<std::string>>(), ::testing::Contains(::testing::StartsWith("script-src")));
}

// WebKit hands each message over in a JavaScript context of its own process, which it drops
// after ten seconds without messages. Answers given later than that (a dialog left open, a long
// command) reach the page, and so do the many answers after them, some with the same texts.
TEST(ShellWindow, AnswersLongAfterTheirMessages) {
    // Past WebKit's ten idle seconds after the last message; the page sends none meanwhile.
    constexpr guint kLateMs = 12000;
    std::vector<shell::Invocation> held;
    std::jthread worker;
    std::string summary;
    run_shell(
        "com.quellwise.tesmar.test.late",
        [&](const shell::AppHandle& app, shell::Invocation call) {
            if (call.name == "test_echo") {
                call.reply.resolve(call.args.at("text").dump());
                return true;
            }
            if (call.name != "test_later") return false;
            held.push_back(std::move(call));
            if (held.size() < 3) return true;
            run_later(kLateMs, [&, app] {
                // As a dialog answers: on the main loop.
                held[0].reply.resolve(held[0].args.at("text").dump());
                held[1].reply.reject(held[1].args.at("text").get<std::string>());
                // As a long command answers: from its own thread, after an event.
                worker = std::jthread([app, call = held[2]] {
                    app->emit("test:tick", json{{"n", 2}}.dump());
                    call.reply.resolve(call.args.at("text").dump());
                });
            });
            return true;
        },
        [&](WebKitWebView* view) {
            run_js(view, R"JS(
const S = window.__SHELL__;
const ticks = [];
await S.invoke('plugin:event|listen',
    { event: 'test:tick', target: { kind: 'Any' }, handler: S.transformCallback((e) => ticks.push(e.payload)) });
const texts = [0, 1, 2].map((n) => `late ${n} "q" \u2028 ` + 'x'.repeat(300));
const settled = (p) => p.then((value) => ({ value, ticks: ticks.length }), (error) => ({ error }));
const late = await Promise.all(texts.map((text, n) => settled(S.invoke('test_later', { text, n }))));
// The same texts again, answered at once, many times over.
const again = [];
for (let i = 0; i < 300; ++i) again.push(S.invoke('test_echo', { text: texts[i % 3] }));
const wrong = (await Promise.all(again)).filter((answer, i) => answer !== texts[i % 3]);
return JSON.stringify({ texts, late, wrong, ticks });
)JS",
                   [&, view](std::string result) {
                       summary = std::move(result);
                       close_window(view);
                   });
        });
    worker = {};

    const auto out = json::parse(summary, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << summary;
    const auto& texts = out["texts"];
    EXPECT_EQ(out["late"][0], (json{{"value", texts[0]}, {"ticks", 0}}));
    EXPECT_EQ(out["late"][1], (json{{"error", texts[1]}}));
    EXPECT_EQ(out["late"][2], (json{{"value", texts[2]}, {"ticks", 1}})) << "the event sent first came later";
    EXPECT_EQ(out["wrong"], json::array());
    EXPECT_EQ(out["ticks"], json::array({{{"n", 2}}}));
}

// The file dialogs are GTK's own windows: they take the dark theme like the page.
TEST(ShellWindow, GtkWindowsTakeTheDarkTheme) {
    gboolean prefer_dark = FALSE;
    GdkRGBA background{};
    bool found = false;
    run_shell(
        "com.quellwise.tesmar.test.theme", [](const shell::AppHandle&, shell::Invocation) { return false; },
        [&](WebKitWebView* view) {
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
            GtkWidget* dialog = gtk_file_chooser_dialog_new("theme", GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))),
                                                            GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
            found = gtk_style_context_lookup_color(gtk_widget_get_style_context(dialog), "theme_bg_color", &background);
            gtk_widget_destroy(dialog);
            close_window(view);
        });
    EXPECT_TRUE(prefer_dark);
    ASSERT_TRUE(found);
    const double luminance = 0.2126 * background.red + 0.7152 * background.green + 0.0722 * background.blue;
    EXPECT_LT(luminance, 0.5) << "a file dialog's background is light";
}

TEST(ShellWindow, LockedToOurSchemeAndRemotePagesAreRefused) {
    std::atomic<int> program_calls{0};
    std::string uri_after_navigation, remote;
    int loads_started = 0, loads_after_refusal = -1;
    run_shell(
        "com.quellwise.tesmar.test.remote",
        [&](const shell::AppHandle&, shell::Invocation call) {
            ++program_calls;
            call.reply.resolve("null");
            return true;
        },
        [&](WebKitWebView* view) {
            // The page may not leave our scheme. A navigation let through would start its load
            // in the page before the page answers the next script.
            on_load(view, WEBKIT_LOAD_STARTED, [&] { ++loads_started; });
            after_navigation_decided("about:blank", [&, view] {
                run_js(view, "return 'answered';", [&, view](std::string) {
                    uri_after_navigation = webkit_web_view_get_uri(view);
                    loads_after_refusal = loads_started;
                    // Take the lock off to get a page from elsewhere into the view.
                    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
                    while (const gulong handler = g_signal_handler_find(
                               view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), signal,
                               0, nullptr, nullptr, nullptr)) {
                        g_signal_handler_block(view, handler);
                    }
                    on_load(view, WEBKIT_LOAD_FINISHED, [&, view] {
                        run_js(view, R"JS(
const answer = await window.webkit.messageHandlers.shell.postMessage(JSON.stringify({ cmd: 'get_status', args: {} }));
return JSON.stringify({ bridge: typeof window.__SHELL__, answer });
)JS",
                               [&, view](std::string result) {
                                   remote = std::move(result);
                                   close_window(view);
                               });
                    });
                    // A page of another origin that finds the message handler and calls a program command.
                    webkit_web_view_load_html(view, "<!doctype html><title>remote</title><p>remote",
                                              "http://remote.invalid/");
                });
            });
            run_js(view, "location.assign('about:blank'); return 'ok';", [](std::string) {});
        });
    EXPECT_EQ(uri_after_navigation, "tesmar://localhost/index.html");
    EXPECT_EQ(loads_after_refusal, 0) << "the page began to load another document";
    const auto out = json::parse(remote, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << remote;
    EXPECT_EQ(out["bridge"], "undefined") << "the bridge is only for our own pages";
    EXPECT_EQ(json::parse(out["answer"].get<std::string>()),
              json::parse(R"({"ok":false,"error":"Command get_status not allowed by ACL"})"));
    EXPECT_EQ(program_calls.load(), 0);
}

// The out-of-memory killer may end WebKit's web process under the page. The window loads the
// page again in a new process; the new page works as a fresh page does, and nothing meant for
// the old page (a late answer, an event to its listeners) reaches it.
TEST(ShellWindow, PageComesBackAfterItsWebProcessIsKilled) {
    // Those of earlier windows may still be on their way out.
    const auto earlier = web_processes();
    pid_t killed = 0, serving = 0;
    int ends = 0, loads_after_kill = 0;
    shell::AppHandle handle;
    std::optional<shell::Invocation> old_call;
    std::jthread worker;
    std::string summary;
    run_shell(
        "com.quellwise.tesmar.test.crash",
        [&](const shell::AppHandle& app, shell::Invocation call) {
            if (call.name == "test_echo") {
                call.reply.resolve(call.args.dump());
                return true;
            }
            if (call.name == "test_hold") {
                // The old page's call, still open when its process is killed.
                handle = app;
                old_call = std::move(call);
                run_later(0, [&] {
                    killed = new_web_process(earlier);
                    if (killed == 0 || ::kill(killed, SIGKILL) != 0) close_shell_window(nullptr);
                });
                return true;
            }
            if (call.name == "test_wait") {
                // The new page's call with the same number; the old page's answer goes first, by
                // the same way, and must not settle it.
                run_later(0, [&, reply = call.reply] {
                    old_call->reply.resolve(R"("old answer")");
                    reply.resolve(R"("new answer")");
                });
                return true;
            }
            if (call.name == "emit_from_thread") {
                worker = std::jthread([app, reply = call.reply] {
                    app->emit("test:tick", json{{"n", 2}}.dump());
                    reply.resolve(R"("done")");
                });
                return true;
            }
            return false;
        },
        [&](WebKitWebView* view) {
            on_process_end(view, [&] {
                ++ends;
                // For the old page's listener, before the new page exists.
                handle->emit("test:tick", json{{"n", 1}}.dump());
            });
            on_load(view, WEBKIT_LOAD_FINISHED, [&, view] {
                if (killed == 0 || ++loads_after_kill > 1) return;
                auto known = earlier;
                known.insert(killed);
                serving = new_web_process(known);
                run_js(view, R"JS(
const S = window.__SHELL__;
const ticks = [];
await S.invoke('plugin:event|listen',
    { event: 'test:tick', target: { kind: 'Any' }, handler: S.transformCallback((e) => ticks.push(e.payload)) });
const waited = await S.invoke('test_wait', {});
const echo = await S.invoke('test_echo', { text: 'after' });
const fromThread = await S.invoke('emit_from_thread', {});
// Only a hang runs out the 45 s.
for (const end = Date.now() + 45000; ticks.length < 1 && Date.now() < end;) await new Promise((r) => setTimeout(r, 10));
return JSON.stringify({ waited, echo, fromThread, ticks });
)JS",
                       [&, view](std::string result) {
                           summary = std::move(result);
                           close_window(view);
                       });
            });
            run_js(view, R"JS(
const S = window.__SHELL__;
window.oldTicks = [];
await S.invoke('plugin:event|listen',
    { event: 'test:tick', target: { kind: 'Any' }, handler: S.transformCallback((e) => window.oldTicks.push(e)) });
S.invoke('test_hold', {});
return 'holding';
)JS",
                   [](std::string) {});
        });
    worker = {};

    ASSERT_NE(killed, 0) << "no web process of the window found";
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(loads_after_kill, 1) << "the page did not load again, or loaded more than once";
    EXPECT_NE(serving, 0) << "no new web process serves the page";
    EXPECT_NE(serving, killed);
    const auto out = json::parse(summary, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << summary;
    EXPECT_EQ(out["waited"], "new answer") << "the old page's answer reached the new page";
    EXPECT_EQ(out["echo"], (json{{"text", "after"}}));
    EXPECT_EQ(out["fromThread"], "done");
    EXPECT_EQ(out["ticks"], json::array({{{"n", 2}}}));
}

// A page whose process ends as soon as it loads is not loaded forever: at the third end within a
// minute the window shows a plain message instead of a blank view, and the program runs on
// without a page (answers and events then go nowhere) until the window is closed.
TEST(ShellWindow, RepeatedEndsLeaveAMessageInTheWindow) {
    std::set<pid_t> known = web_processes();
    int ends = 0, kills = 0, loads_after_last_end = 0;
    shell::AppHandle handle;
    std::optional<shell::Invocation> held;
    std::jthread worker;
    struct Seen {
        bool window = false, view = true, label = false, wraps = false;
        std::string text;
        double text_luminance = 0, background_luminance = 1;
    } seen;
    const auto kill_page = [&] {
        const pid_t pid = new_web_process(known);
        known.insert(pid);
        if (pid == 0 || ::kill(pid, SIGKILL) != 0) {
            close_shell_window(nullptr);
            return;
        }
        ++kills;
    };
    const auto look = [&] {
        seen.window = main_window() != nullptr;
        seen.view = find_view() != nullptr;
        GtkWidget* child = window_child();
        seen.label = child && GTK_IS_LABEL(child);
        if (seen.label) {
            seen.text = gtk_label_get_text(GTK_LABEL(child));
            seen.wraps = gtk_label_get_line_wrap(GTK_LABEL(child));
            GtkStyleContext* style = gtk_widget_get_style_context(child);
            GdkRGBA text{}, background{};
            gtk_style_context_get_color(style, gtk_style_context_get_state(style), &text);
            gtk_style_context_lookup_color(gtk_widget_get_style_context(GTK_WIDGET(main_window())), "theme_bg_color",
                                           &background);
            const auto luminance = [](const GdkRGBA& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; };
            seen.text_luminance = luminance(text);
            seen.background_luminance = luminance(background);
        }
        close_shell_window(nullptr);
    };
    // Waits for the message, then answers the first page's call and sends an event with no page
    // to take them, and looks a second later: time for a wrong reload to start.
    std::function<void()> await_message = [&] {
        GtkWidget* child = window_child();
        if (!child || !GTK_IS_LABEL(child)) return run_later(50, await_message);
        worker = std::jthread([&] {
            handle->emit("test:tick", json{{"n", 1}}.dump());
            held->reply.resolve(R"("late")");
            run_later(1000, look);
        });
    };
    run_shell(
        "com.quellwise.tesmar.test.ends",
        [&](const shell::AppHandle& app, shell::Invocation call) {
            if (call.name != "test_hold") return false;
            handle = app;
            held = std::move(call);
            run_later(0, kill_page);
            return true;
        },
        [&](WebKitWebView* view) {
            on_load(view, WEBKIT_LOAD_STARTED, [&] { loads_after_last_end += ends >= 3; });
            on_load(view, WEBKIT_LOAD_FINISHED, [&] {
                if (kills > 0) kill_page();
            });
            on_process_end(view, [&] {
                if (++ends == 3) run_later(0, await_message);
            });
            run_js(view, R"JS(
const S = window.__SHELL__;
await S.invoke('plugin:event|listen', { event: 'test:tick', target: { kind: 'Any' }, handler: S.transformCallback(() => {}) });
S.invoke('test_hold', {});
return 'holding';
)JS",
                   [](std::string) {});
        });
    worker = {};
    handle.reset();

    EXPECT_EQ(kills, 3);
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(loads_after_last_end, 0) << "the page was loaded again after the third end";
    EXPECT_TRUE(seen.window) << "the window closed by itself";
    EXPECT_FALSE(seen.view) << "the web view is still in the window";
    ASSERT_TRUE(seen.label) << "the window holds no message";
    EXPECT_THAT(seen.text, ::testing::HasSubstr("stopped working"));
    EXPECT_THAT(seen.text, ::testing::HasSubstr("Close Shell Test and open it again."));
    EXPECT_TRUE(seen.wraps);
    EXPECT_GT(seen.text_luminance, 0.5) << "dark text";
    EXPECT_LT(seen.background_luminance, 0.5) << "a light background";
}

// The ends that stop the reloading: three within a minute, however they are spread.
TEST(ProcessEnds, TheThirdEndWithinAMinuteStopsTheReloading) {
    struct Case {
        const char* name;
        std::vector<int> seconds;       // when the process ends
        std::vector<bool> load_again;   // the answer to each end
    };
    const std::vector<Case> cases = {
        {"three at once", {0, 0, 0}, {true, true, false}},
        {"three within a minute", {0, 20, 59}, {true, true, false}},
        {"the first a minute before the third", {0, 20, 60}, {true, true, true}},
        {"one a minute, for ever", {0, 61, 122, 183, 244}, {true, true, true, true, true}},
        {"two old, then two close together", {0, 50, 70, 100}, {true, true, true, false}},
        {"a pair, a pause, a pair", {0, 1, 120, 121}, {true, true, true, true}},
    };
    const auto start = shell::gtk::ProcessEnds::Clock::now();
    for (const auto& c : cases) {
        shell::gtk::ProcessEnds ends;
        std::vector<bool> answers;
        for (int s : c.seconds) answers.push_back(ends.record_end(start + std::chrono::seconds(s)));
        EXPECT_EQ(answers, c.load_again) << c.name;
    }
}

TEST(ShellWindow, FileDraggedFromAnotherProgramReachesThePage) {
    test_support::TempDir dir;
    const auto file = dir / "a b\"]);x.wav";
    { std::ofstream(file) << "RIFF"; }
    std::mutex mutex;
    std::vector<json> seen;
    common::Result<platform::CapturedOutput> dragged = common::Error("the drag never started");
    std::jthread driver;
    run_shell(
        "com.quellwise.tesmar.test.drop",
        [&](const shell::AppHandle&, shell::Invocation call) {
            if (call.name != "test_record") return false;
            std::lock_guard lock(mutex);
            seen.push_back(call.args);
            call.reply.resolve("null");
            if (call.args["type"] == "drop") g_idle_add(&close_shell_window, nullptr);
            return true;
        },
        [&](WebKitWebView* view) {
            run_js(view, R"JS(
const S = window.__SHELL__;
for (const type of ['enter', 'over', 'drop', 'leave']) {
  await S.invoke('plugin:event|listen', { event: 'shell:drag-' + type, target: { kind: 'Webview', label: 'main' },
    handler: S.transformCallback((e) => { if (type !== 'over') S.invoke('test_record', { type, payload: e.payload }); }) });
}
return 'listening';
)JS",
                   [&](std::string) {
                       driver = std::jthread([&file, &dragged] {
                           const std::filesystem::path bin = std::getenv("TESMAR_BINARY_DIR");
                           dragged = platform::run_and_capture(bin / "bin/shell-test-helper",
                                                               {"drag", file.string(), "1100", "60", "500", "400"});
                           // No drop will close the window.
                           if (!dragged.ok() || !dragged->status.success()) g_idle_add(&close_shell_window, nullptr);
                       });
                   });
        });
    driver = {};
    ASSERT_TRUE(dragged.ok()) << dragged.error().joined();
    EXPECT_TRUE(dragged->status.success()) << dragged->stderr_bytes;
    EXPECT_EQ(dragged->stdout_bytes, "dropped\n");
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 2u) << "events seen: " << json(seen).dump();
    EXPECT_EQ(seen.front()["type"], "enter");
    EXPECT_EQ(seen.front()["payload"]["paths"], json::array({file.string()}));
    EXPECT_EQ(seen.back()["type"], "drop");
    EXPECT_EQ(seen.back()["payload"]["paths"], json::array({file.string()}));
    EXPECT_EQ(seen.back()["payload"]["position"], (json{{"x", 500}, {"y", 400}}));
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_NE(seen[i]["type"], "leave") << "a leave before the drop";
}

}  // namespace
