// One call from the page: the access check, then the shell's own areas or the program's
// handler, and exactly one answer as a JSON envelope.
#include <set>

#include "gobject_ptr.hpp"
#include "shell_app.hpp"

namespace shell::gtk {
namespace {

using nlohmann::ordered_json;

// One call from the page. While its message is being handled, the answer is the message's reply,
// a value in the JavaScript context the message came in. WebKit drops that context after ten
// seconds without messages and reads a reply's value in the context it uses at the time of the
// reply: a value from a dropped context leaves its strings in the new context's atom table after
// they are freed, and a later answer crashes there. So an answer given after the message was
// handled goes to the page by script instead, to the bridge's table of waiting calls.
class PageCall {
public:
    PageCall(ShellApp& app, WebKitScriptMessageReply* reply, JSCValue* message)
        : app_(app.weak_from_this()), document_(app.document()), reply_(reply),
          context_(jsc_value_get_context(message)) {}

    // Before any answer: the bridge's number for the call, when the message carried one.
    void set_number(std::optional<std::uint64_t> number) { number_ = number; }

    // Any thread.
    void answer(std::string envelope) {
        if (g_main_context_is_owner(g_main_context_default()) && reply_) {
            GObjectPtr<JSCValue> value(jsc_value_new_string(context_, envelope.c_str()));
            webkit_script_message_reply_return_value(reply_, value.get());
            return;
        }
        // Without a number the message did not come from the bridge: no call waits for it.
        if (!number_) return;
        if (auto app = app_.lock()) app->answer_later(document_, *number_, std::move(envelope));
    }

    // Main thread: WebKit answers an unanswered reply itself, with nothing.
    void message_handled() {
        reply_ = nullptr;
        context_ = nullptr;
    }

private:
    std::weak_ptr<ShellApp> app_;
    std::uint64_t document_;
    std::optional<std::uint64_t> number_;
    WebKitScriptMessageReply* reply_;  // borrowed while the message is handled; main thread only
    JSCContext* context_;
};

Reply make_reply(const std::shared_ptr<PageCall>& call) {
    return Reply([call](bool ok, std::string text) {
        if (!ok) {
            call->answer(error_envelope(text));
        } else if (auto envelope = ok_envelope(text)) {
            call->answer(std::move(*envelope));
        } else {
            call->answer(error_envelope("the command answered with invalid JSON"));
        }
    });
}

std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key(std::string_view key, std::string_view command) {
    return invalid_args(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

// Reads one argument of a shell command; the error is the shell's argument text.
template <class Check>
const ordered_json* argument(const ordered_json& args, std::string_view key, std::string_view command, Check is_type,
                             std::string_view type, std::string& error) {
    const auto it = args.find(std::string(key));
    if (it == args.end()) {
        error = missing_key(key, command);
        return nullptr;
    }
    if (!is_type(*it)) {
        error = invalid_args(key, command, "invalid type: " + std::string(it->type_name()) + ", expected " + std::string(type));
        return nullptr;
    }
    return &*it;
}

bool is_string(const ordered_json& v) { return v.is_string(); }
bool is_id(const ordered_json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }
bool is_object(const ordered_json& v) { return v.is_object(); }

void event_area(ShellApp& app, const std::string& command, const ordered_json& args, const Reply& reply) {
    std::string error;
    if (command == "listen") {
        const auto* event = argument(args, "event", command, is_string, "a string", error);
        const auto* target = event ? argument(args, "target", command, is_object, "a map", error) : nullptr;
        const auto* handler = target ? argument(args, "handler", command, is_id, "u32", error) : nullptr;
        if (!handler) return reply.reject(error);
        auto parsed = EventTarget::from_json(*target);
        if (!parsed) return reply.reject(invalid_args("target", command, "unknown event target"));
        const auto id = app.events().listen(event->get<std::string>(), *parsed, handler->get<std::uint64_t>());
        return reply.resolve(std::to_string(id));
    }
    if (command == "unlisten") {
        const auto* event = argument(args, "event", command, is_string, "a string", error);
        const auto* id = event ? argument(args, "eventId", command, is_id, "u32", error) : nullptr;
        if (!id) return reply.reject(error);
        app.events().unlisten(event->get<std::string>(), id->get<std::uint64_t>());
        return reply.resolve("null");
    }
    if (command == "emit" || command == "emit_to") {
        std::optional<EventTarget> to;
        if (command == "emit_to") {
            const auto* target = argument(args, "target", command, is_object, "a map", error);
            if (!target) return reply.reject(error);
            to = EventTarget::from_json(*target);
            if (!to) return reply.reject(invalid_args("target", command, "unknown event target"));
        }
        const auto* event = argument(args, "event", command, is_string, "a string", error);
        if (!event) return reply.reject(error);
        const auto payload = args.find("payload");
        app.emit_to(to, event->get<std::string>(), payload == args.end() ? "null" : dump(*payload));
        return reply.resolve("null");
    }
    reply.reject("Command plugin:event|" + command + " not found");
}

void dialog_area(ShellApp& app, const std::string& command, const ordered_json& args, const Reply& reply) {
    if (command != "open" && command != "save") return reply.reject("Command plugin:dialog|" + command + " not found");
    std::string error;
    const auto* options = argument(args, "options", command, is_object, "a map", error);
    if (!options) return reply.reject(error);
    open_dialog(app, *options, command == "save", [reply](std::string json) { reply.resolve(std::move(json)); });
}

void opener_area(ShellApp& app, const std::string& command, const ordered_json& args, const acl::Decision& decision,
                 const Reply& reply) {
    std::string error;
    if (command == "open_url") {
        const auto* url = argument(args, "url", command, is_string, "a string", error);
        if (!url) return reply.reject(error);
        std::optional<std::string> with;
        if (const auto it = args.find("with"); it != args.end() && it->is_string()) with = it->get<std::string>();
        if (auto refusal = acl::open_url_refusal(decision.scopes, url->get<std::string>(), with)) {
            return reply.reject(*refusal);
        }
        if (with) return reply.reject("opening with a named program is not supported");
        auto opened = app.open_url(url->get<std::string>());
        return opened ? reply.resolve("null") : reply.reject(opened.error().joined());
    }
    if (command == "reveal_item_in_dir") {
        const auto* path = argument(args, "path", command, is_string, "a string", error);
        if (!path) return reply.reject(error);
        auto shown = app.reveal(path->get<std::string>());
        return shown ? reply.resolve("null") : reply.reject(shown.error().joined());
    }
    reply.reject("Command plugin:opener|" + command + " not found");
}

void shell_command(ShellApp& app, const std::string& name, const acl::CommandName& parsed, const ordered_json& args,
                   const acl::Decision& decision, const Reply& reply) {
    static const std::set<std::string> core = {"app",  "event", "image",   "menu",  "path",
                                               "resources", "tray", "webview", "window"};
    const auto& services = app.services();
    if (parsed.area == "event") return event_area(app, parsed.command, args, reply);
    if (parsed.area == "dialog" && services.dialogs) return dialog_area(app, parsed.command, args, reply);
    if (parsed.area == "opener" && services.opener) return opener_area(app, parsed.command, args, decision, reply);
    if (core.contains(parsed.area)) return reply.reject("Command " + name + " not found");
    reply.reject("plugin " + parsed.area + " not found");
}

void dispatch(ShellApp& app, WebKitWebView* view, JSCValue* message, PageCall& call, const Reply& answer) {
    if (!jsc_value_is_string(message)) return answer.reject("invalid message from the page");
    GCharPtr text(jsc_value_to_string(message));
    auto parsed_message = parse_page_message(text.get());
    if (!parsed_message) return answer.reject(parsed_message.error().joined());
    auto& [name, args, number] = *parsed_message;
    call.set_number(number);

    // The caller is local only when the view shows our own scheme.
    const char* uri = webkit_web_view_get_uri(view);
    const std::string_view u = uri ? uri : "";
    const auto& label = app.context().config.windows.front().label;
    const acl::Caller caller{u.starts_with(std::string(kOrigin) + "/"), std::string(u), label, label};
    const auto decision = acl::decide(app.context().acl, name, caller);
    if (!decision.allowed) return answer.reject(decision.refusal);

    const auto parsed = acl::parse_command_name(name);
    if (parsed.shell_command) return shell_command(app, name, parsed, args, decision, answer);
    const auto& invoke = app.services().invoke;
    if (!invoke || !invoke(app.shared_from_this(), Invocation{name, std::move(args), answer})) {
        answer.reject("Command " + name + " not found");
    }
}

}  // namespace

void handle_page_message(ShellApp& app, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto call = std::make_shared<PageCall>(app, reply, message);
    dispatch(app, view, message, *call, make_reply(call));
    call->message_handled();
}

}  // namespace shell::gtk
