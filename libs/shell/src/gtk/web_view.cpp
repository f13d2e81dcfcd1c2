// The web view: our scheme serving the embedded page, the bridge script, the message handler,
// the navigation lock and the context menu.
#include <libsoup/soup.h>

#include "gobject_ptr.hpp"
#include "shell_app.hpp"

namespace shell::gtk {
namespace {

bool is_our_page(const char* uri) {
    return uri && (std::string_view(uri).starts_with(std::string(kOrigin) + "/") || std::string_view(uri) == kOrigin);
}

// Only http and https addresses go to the default browser; null counts as neither.
bool opens_in_browser(const char* uri) {
    const std::string_view u = uri ? uri : "";
    return u.starts_with("https://") || u.starts_with("http://");
}

// Every request on our scheme is answered synchronously from the embedded assets; resolve_asset
// chooses the status, content type and optional policy, so a missing asset gets its status rather
// than a load error.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = static_cast<ShellApp*>(data)->context();
    const auto served = resolve_asset(context.assets, webkit_uri_scheme_request_get_path(request),
                                      context.config.security.csp);
    // g_bytes_new copies the body, so the response does not depend on served outliving this call.
    auto* bytes = g_bytes_new(served.body.data(), served.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream keeps its own reference to the bytes.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
    if (served.content_security_policy) {
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", served.content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The main frame stays on our page: links elsewhere open in the browser, anything else is refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Response decisions are left to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only top-level navigations to our page go ahead; a new-window request is refused even for
    // our page.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // New-window requests and clicked links count as links; a script navigating to an https
    // address is refused without opening the browser.
    const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // The result is ignored: the navigation is refused either way.
    if (link && opens_in_browser(uri)) (void)launch_uri(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page is never reloaded or sent back and forth.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // The next node is read before removing, since removal unlinks the current one.
    for (GList* item = webkit_context_menu_get_items(menu); item;) {
        GList* next = item->next;
        auto* menu_item = static_cast<WebKitContextMenuItem*>(item->data);
        switch (webkit_context_menu_item_get_stock_action(menu_item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                webkit_context_menu_remove(menu, menu_item);
                break;
            default:
                break;
        }
        item = next;
    }
    // FALSE lets WebKit show the trimmed menu.
    return FALSE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& app = *static_cast<ShellApp*>(data);
    // Messages that arrive after the view is destroyed are left unhandled.
    if (!app.view()) return FALSE;
    handle_page_message(app, app.view(), message, reply);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Each commit starts a new document number, so answers still queued for the previous page are
    // dropped.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellApp*>(data)->new_document();
}

}  // namespace

// Each view gets its own web context with our scheme registered as secure and CORS-enabled, the
// bridge script injected at document start into top frames under our origin only, and a "shell"
// message handler that can reply.
WebKitWebView* create_web_view(ShellApp& app) {
    auto* web_context = webkit_web_context_new();
    // The app is passed as a raw pointer, so it must outlive the context, which lives as long as
    // the view.
    webkit_web_context_register_uri_scheme(web_context, kScheme, &serve, &app, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    auto* content = webkit_user_content_manager_new();
    const std::string pattern = std::string(kOrigin) + "/*";
    // The allow list limits the bridge script to our own pages.
    const gchar* allow[] = {pattern.c_str(), nullptr};
    const std::string source(bridge_script());
    auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "shell", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::shell", G_CALLBACK(&on_message), &app);

    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    // The view holds its own references to settings and content, so the creation references are
    // dropped here.
    g_object_unref(settings);
    g_object_unref(content);
    // The view keeps its context (and with it our scheme handler) for as long as it lives.
    g_object_set_data_full(G_OBJECT(view), "shell-web-context", web_context, g_object_unref);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&decide_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(&trim_context_menu), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), &app);
    return view;
}

}  // namespace shell::gtk
