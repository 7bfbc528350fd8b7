#include "app/second_start.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <QGuiApplication>
#include <QSocketNotifier>

#include "app/corvantis_app.h"
#include "platform/instance_call.h"
#include "ui/main_frame.h"

namespace {

// The call, followed by a blank and the desktop's activation token when the start had one.
constexpr const char* kShowWindowCall = "show window";
constexpr size_t kMaxToken = 255;

InstanceCallListener g_listener;

// The token a desktop gives the program it starts, so that its window may take the focus;
// without it a Wayland compositor neither raises nor restores the running one's.
std::string ShowWindowCall() {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (token == nullptr || token[0] == '\0')
        token = std::getenv("DESKTOP_STARTUP_ID");  // the token itself on older desktops
    std::string call = kShowWindowCall;
    if (token != nullptr && token[0] != '\0' && std::strlen(token) <= kMaxToken)
        call += ' ' + std::string(token);
    return call;
}

// The token of a show-window call (empty when there is none); nothing for any other text.
std::optional<std::string> TokenOfShowWindowCall(const std::string& call) {
    const std::string head = std::string(kShowWindowCall) + ' ';
    if (call == kShowWindowCall)
        return std::string();
    if (call.size() == head.size() || call.compare(0, head.size(), head) != 0)
        return std::nullopt;
    for (size_t i = head.size(); i < call.size(); ++i) {
        if (call[i] <= ' ' || call[i] > '~')
            return std::nullopt;
    }
    return call.substr(head.size());
}

}  // namespace

bool StartAsOnlyInstance(int argc, char** argv) {
    if (TakeInstanceLock()) {
        g_listener.Listen(kInstanceLockName);
        return true;
    }
    if (argc < 2 || std::strcmp(argv[1], "ICON") != 0)
        SendInstanceCall(kInstanceLockName, ShowWindowCall());
    return false;
}

void ShowFrameOnLaterStarts(CMainFrame* frame) {
    if (g_listener.fd() < 0)
        return;
    auto answer = [frame] {
        while (const std::optional<std::string> call = g_listener.Next()) {
            const std::optional<std::string> token = TokenOfShowWindowCall(*call);
            if (!token)
                continue;
            // Qt's Wayland platform activates a window with the token it finds here.
            if (!token->empty() && QGuiApplication::platformName().startsWith("wayland"))
                qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(*token));
            frame->ShowRestored();
        }
    };
    auto* notifier = new QSocketNotifier(g_listener.fd(), QSocketNotifier::Read, frame);
    QObject::connect(notifier, &QSocketNotifier::activated, frame, answer);
    answer();
}
