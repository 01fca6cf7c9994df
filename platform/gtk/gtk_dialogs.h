// The system's dialogs on GTK: the file dialog is a GtkFileChooserNative (the desktop's own
// chooser where a portal offers one), the message box a GtkMessageDialog. Both are modal over
// their owner's GtkWindow and run a nested loop on GLib's context, where the window layer's
// posted messages and timers go on.
//
// The file dialog takes the filter pairs ("MP3 Files", "*.mp3"; several patterns separated by
// ";"), the chosen filter (nFilterIndex, 1 for the first), the initial folder and name, and
// answers the chosen path with the filter in use. A save dialog confirms an overwrite when
// OFN_OVERWRITEPROMPT asks for it. An open dialog without OFN_FILEMUSTEXIST accepts a name that
// does not exist yet (the recorder's file to record into); it is then GTK's save chooser with an
// "Open" button.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/win32/dialogs.h"

namespace gtk_host {

class GtkWindowHost;

class GtkDialogs final : public win32::DialogService {
public:
    explicit GtkDialogs(std::weak_ptr<GtkWindowHost> host) : host_(std::move(host)) {}
    int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override;
    std::optional<win32::FileChoice> choose_file(bool save, const OPENFILENAMEW& ofn) override;

private:
    GtkWindow* parent_of(HWND owner) const;
    std::weak_ptr<GtkWindowHost> host_;
};

}  // namespace gtk_host
