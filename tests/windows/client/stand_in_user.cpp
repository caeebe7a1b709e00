#include "tests/windows/client/stand_in_user.h"

#include <cstdio>
#include <fstream>

namespace stand_in {
namespace {

constexpr DWORD kPollMilliseconds = 25;
// How long a dialog gets to lay itself out and paint before a user looks at it.
constexpr DWORD kSettleMilliseconds = 300;
// How long an answered window may stay open before it is taken as stuck and cancelled.
constexpr DWORD kStuckMilliseconds = 10000;

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[64] = "";
    GetClassNameA(window, className, sizeof className);
    // Dialogs and message boxes are of the dialog class.
    if (process == search->process && IsWindowVisible(window) &&
        lstrcmpA(className, "#32770") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND VisibleDialog() {
    Search search{GetCurrentProcessId(), nullptr};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string WindowText(HWND window) {
    char text[4096] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

} // namespace

void StandInUser::Expect(std::string caption, Answer answer) {
    expected_.push_back({std::move(caption), std::move(answer)});
}

void StandInUser::Start() {
    thread_ = std::thread([this] { Watch(); });
}

void StandInUser::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

StandInUser::~StandInUser() {
    Stop();
}

void StandInUser::Watch() {
    HWND answered = nullptr;
    DWORD answeredAt = 0;
    while (!stop_) {
        HWND dialog = VisibleDialog();
        if (dialog != nullptr && dialog == answered &&
            GetTickCount() - answeredAt > kStuckMilliseconds) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                unexpected_.push_back(WindowText(dialog) + ": still open after its answer");
            }
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            answeredAt = GetTickCount();
        }
        if (dialog == nullptr || dialog == answered) {
            if (dialog == nullptr) {
                answered = nullptr;
            }
            Sleep(kPollMilliseconds);
            continue;
        }
        Sleep(kSettleMilliseconds);
        if (!IsWindow(dialog)) {
            continue;
        }
        const std::string caption = WindowText(dialog);
        Answer answer;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (next_ < expected_.size() && expected_[next_].caption == caption) {
                answer = expected_[next_++].answer;
            } else {
                unexpected_.push_back(caption + ": " + ControlText(dialog, kMessageBoxText));
            }
        }
        answered = dialog;
        answeredAt = GetTickCount();
        if (answer) {
            answer(dialog);
        } else {
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    }
}

std::vector<std::string> StandInUser::Missed() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> missed;
    for (size_t i = next_; i < expected_.size(); ++i) {
        missed.push_back(expected_[i].caption);
    }
    return missed;
}

std::vector<std::string> StandInUser::Unexpected() const {
    std::lock_guard<std::mutex> guard(lock_);
    return unexpected_;
}

std::string ControlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? WindowText(control) : std::string();
}

void SetControlText(HWND dialog, int id, const std::string& text) {
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool IsChecked(HWND dialog, int id) {
    return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Toggle(HWND dialog, int id) {
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void Press(HWND dialog, int id) {
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool SaveScreenshot(HWND window, const std::string& path) {
    RECT frame{};
    if (!GetWindowRect(window, &frame)) {
        return false;
    }
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP image = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    bool written = false;
    if (image != nullptr) {
        HGDIOBJ previous = SelectObject(memory, image);
        BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
        GdiFlush();
        const DWORD rowBytes = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
        const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + imageBytes;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&file), sizeof file);
        out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
        out.write(static_cast<const char*>(pixels), imageBytes);
        written = static_cast<bool>(out);
        SelectObject(memory, previous);
        DeleteObject(image);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return written;
}

} // namespace stand_in
