// The shell on the desktop: item lists of paths, a path's "file:" address, and an item shown in its
// folder where the desktop has no file manager service (the service itself: tests/ui/
// desktop_actions_test.cpp, on a private session bus).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/launcher.h"
#include "platform/win32/shell_desktop.h"
#include "platform/win32/text.h"
#include "tests/support/fake_path.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using Launches = std::vector<std::vector<std::string>>;

std::wstring address_of(const std::wstring& path) {
    wchar_t url[512];
    DWORD size = 512;
    if (UrlCreateFromPathW(path.c_str(), url, &size, 0) != S_OK) return L"(refused)";
    EXPECT_EQ(size, std::wstring(url).size());
    return url;
}

}  // namespace

TEST(ShellDesktop, ItemListsHoldTheirPath) {
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(L"/rec/a b/take.mp3");
    ASSERT_NE(item, nullptr);
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetPathFromIDListW(item, path), TRUE);
    EXPECT_STREQ(path, L"/rec/a b/take.mp3");
    ILFree(item);
    EXPECT_EQ(ILCreateFromPathW(L""), nullptr);
    EXPECT_EQ(ILCreateFromPathW(nullptr), nullptr);
    ILFree(nullptr);
}

TEST(ShellDesktop, AnAbsolutePathHasAPercentEncodedFileAddress) {
    EXPECT_EQ(address_of(L"/rec/a b/take,1 \u00e9.mp3"), L"file:///rec/a%20b/take,1%20%C3%A9.mp3");
    EXPECT_EQ(address_of(L"/"), L"file:///");
    // A name whose bytes are not UTF-8 keeps them.
    EXPECT_EQ(address_of(win32::path_from_bytes("/rec/\xff.wav")), L"file:///rec/%FF.wav");
    EXPECT_EQ(address_of(L"take.mp3"), L"(refused)");
    DWORD size = 0;
    EXPECT_EQ(UrlCreateFromPathW(L"take.mp3", nullptr, &size, 0), E_INVALIDARG);
    EXPECT_EQ(UrlCreateFromPathW(nullptr, nullptr, &size, 0), E_INVALIDARG);
}

TEST(ShellDesktop, AnAddressThatDoesNotFitAsksForItsSize) {
    const std::wstring expected = L"file:///rec/b.wav";
    DWORD size = 0;
    ASSERT_EQ(UrlCreateFromPathW(L"/rec/b.wav", nullptr, &size, 0), E_POINTER);
    EXPECT_EQ(size, expected.size() + 1);
    std::wstring url(expected.size(), L'#');
    size = static_cast<DWORD>(url.size());
    EXPECT_EQ(UrlCreateFromPathW(L"/rec/b.wav", url.data(), &size, 0), E_POINTER) << "no room for the zero";
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(url, std::wstring(expected.size(), L'#')) << "nothing written";
    url.resize(size);
    ASSERT_EQ(UrlCreateFromPathW(L"/rec/b.wav", url.data(), &size, 0), S_OK);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(url.c_str(), expected);
}

TEST(ShellDesktop, WithoutAFileManagerServiceTheItemsFolderOpens) {
    testing_support::TempDir runtime_dir("dorvex-shell");
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.path.string());
    testing_support::FakePath path;
    auto launcher = std::make_shared<win32::RecordingLauncher>();
    win32::set_launcher(launcher);
    auto show = [](const wchar_t* where, UINT children = 0) {
        PIDLIST_ABSOLUTE item = ILCreateFromPathW(where);
        const HRESULT hr = SHOpenFolderAndSelectItems(item, children, nullptr, 0);
        ILFree(item);
        return hr;
    };
    EXPECT_EQ(show(L"/rec/a b/take.mp3"), S_OK);
    EXPECT_EQ(show(L"/take.mp3"), S_OK);
    EXPECT_EQ(show(L"take.mp3"), E_FAIL) << "a name without a folder";
    EXPECT_EQ(show(nullptr), E_INVALIDARG);
    EXPECT_EQ(show(L"/rec/a.wav", 1), E_NOTIMPL);
    launcher->succeed = false;
    EXPECT_EQ(show(L"/rec/b.wav"), E_FAIL) << "nothing could be started";
    EXPECT_EQ(launcher->launched,
              (Launches{{"xdg-open", "/rec/a b"}, {"xdg-open", "/"}, {"xdg-open", "/rec"}}));
    win32::set_launcher(nullptr);
}
