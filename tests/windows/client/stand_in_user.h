// The user at the stand-in client's screen: a thread that waits for the dialogs and message
// boxes the module opens, reads them, sets their controls and presses their buttons, all by
// window messages, while the client's thread sits in the module's modal loop.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stand_in {

// The text of a message box, as the system's boxes hold it.
constexpr int kMessageBoxText = 0xFFFF;

class StandInUser {
  public:
    using Answer = std::function<void(HWND window)>;

    // The next window with this caption is answered so; windows are expected in this order.
    void Expect(std::string caption, Answer answer);
    // Starts watching the screen; every window of this process that is not expected next is
    // written down and cancelled, so that the client's thread never waits forever.
    void Start();
    // Stops watching, once the client's call has returned.
    void Stop();
    ~StandInUser();

    // Captions of the expected windows that never came.
    std::vector<std::string> Missed() const;
    // "caption: text" of each window that came unexpected.
    std::vector<std::string> Unexpected() const;

  private:
    void Watch();

    struct Expected {
        std::string caption;
        Answer answer;
    };
    std::vector<Expected> expected_;
    size_t next_ = 0;
    std::vector<std::string> unexpected_;
    mutable std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a user does with a window's controls.
std::string ControlText(HWND dialog, int id);
void SetControlText(HWND dialog, int id, const std::string& text);
bool IsChecked(HWND dialog, int id);
// Clicks a check box or a radio button; the click is done when this returns.
void Toggle(HWND dialog, int id);
// Presses a push button; what it opens or closes happens after this returns.
void Press(HWND dialog, int id);
// Writes what the screen shows of the window as a 24-bit .bmp file.
bool SaveScreenshot(HWND window, const std::string& path);

} // namespace stand_in
