// CMainFrame: the program's main window, a top-level frame without caption or system border
// whose whole area is the main view's page. It owns the controller and the view, takes its size
// from the layout values the page declares, restores the position saved in the settings, gives the
// window its rounded region and does the non-client work itself: the hit test of the page's
// caption band and thin borders, moving and sizing, the sizing cursors and the size limits. It
// stores its restored position when it is destroyed.
//
// Created with new, then LoadFrame(128, ...); the frame deletes itself when its window is gone
// (the controller first, then the view). UI thread only.
#pragma once

#include <memory>

#include "app/app_core.h"
#include "ui/main_view.h"

class CMainFrame : public CFrameWnd {
public:
    // The frame with the program's controller, which loads the playback library and opens the
    // output device: its failure (kv_error) leaves the constructor.
    CMainFrame();
    // The frame with a controller of the caller's.
    explicit CMainFrame(std::unique_ptr<app_core> controller);
    ~CMainFrame() override;

    // Registers the frame's window class, "Karvelin.Dorvex.Frame", once per process; no caption.
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    // Commands go to the view first.
    BOOL OnCmdMsg(UINT id, int code, void* extra, void* handler_info) override;

    CMainView& view() { return view_; }
    app_core& controller() { return *controller_; }

    // The layout that the page gives (the view's layout values), with defaults for what it does
    // not give.
    int min_width() const;
    int max_width() const;
    int min_height() const;
    int frame_delta() const;
    int caption_height() const;
    int corner_radius() const;

protected:
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    void OnSetFocus(CWnd* old);
    BOOL OnEraseBkgnd(HDC) { return TRUE; }
    void OnSize(UINT type, int cx, int cy);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    LRESULT OnNcHitTest(CPoint point);
    void OnNcLButtonDown(UINT hit, CPoint point);
    BOOL OnSetCursor(CWnd* window, UINT hit, UINT message);
    // The client area is the whole window; nothing non-client is drawn.
    void OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) {}
    void OnNcPaint() {}
    BOOL OnNcActivate(BOOL) { return TRUE; }
    DECLARE_MESSAGE_MAP()

private:
    std::unique_ptr<app_core> controller_;
    HICON icon_ = nullptr;
    CMainView view_;
};

// Where a window of the given size opens: centred on the virtual screen when both saved
// coordinates are -99; else each saved coordinate brought into the range where the window fits on
// the screen (0 for one before it); (0, 0) on a screen without size.
POINT initial_window_position(int saved_x, int saved_y, int width, int height, int screen_width, int screen_height);
