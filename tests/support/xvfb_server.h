// A private X server on a free display number for the tests that open windows or OpenGL contexts
// (Mesa's software OpenGL draws there, so no GPU or desktop is needed). DISPLAY points at it while
// it lives and is restored afterwards.
#pragma once

#include <string>

namespace vtest {

class XvfbServer {
public:
    XvfbServer(int width = 1024, int height = 768);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    bool ok() const { return pid_ > 0 && display_ >= 0; }
    int display() const { return display_; }

private:
    int pid_ = -1;
    int display_ = -1;
    std::string old_display_;
    bool had_display_ = false;
};

} // namespace vtest
