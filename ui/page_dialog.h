// The frame of a page dialog: a modal dialog on the empty dialog template whose client area is one
// page view (View: a CLayoutView), sized and titled before it starts, so that the framework
// centres it. The page draws the title and a close box in its caption band, which moves the
// dialog. The message box and the settings dialog are page dialogs. UI thread only.
#pragma once

#include <string>
#include <utility>

#include "platform/mfc/afxwin.h"
#include "ui/layout_view.h"

// The empty dialog template (resource 9) that page dialogs are made on.
inline constexpr UINT empty_dialog_template = 9;

template <class View>
class CPageDialog : public CDialog {
public:
    // The view is made from `view_arguments`.
    template <class... ViewArguments>
    CPageDialog(int width, int height, std::wstring title, CWnd* parent, ViewArguments&&... view_arguments)
        : CDialog(empty_dialog_template, parent),
          view_(std::forward<ViewArguments>(view_arguments)...),
          width_(width),
          height_(height),
          title_(std::move(title)) {}

protected:
    // The dialog at (0, 0) with its size and title, then the view over its client area; -1 when
    // either cannot be made. on_view_created finishes.
    int OnCreate(LPCREATESTRUCT cs) {
        // The dialog keeps this place while it starts, so the framework centres it.
        SetWindowPos(nullptr, 0, 0, width_, height_, SWP_NOZORDER);
        SetWindowText(title_.c_str());
        if (CDialog::OnCreate(cs) == -1) return -1;
        CRect client;
        GetClientRect(&client);
        if (!view_.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, client, this, 0)) return -1;
        on_view_created();
        return 0;
    }
    virtual void on_view_created() {}

    // The page's caption band moves the dialog.
    LRESULT OnNcHitTest(CPoint point) { return dialog_hit_test(m_hWnd, point, view_.xp_caption_height); }

    View& view() { return view_; }

    DECLARE_MESSAGE_MAP()

private:
    View view_;
    int width_;
    int height_;
    std::wstring title_;
};

BEGIN_TEMPLATE_MESSAGE_MAP(CPageDialog, View, CDialog)
ON_WM_CREATE()
ON_WM_NCHITTEST()
END_MESSAGE_MAP()
