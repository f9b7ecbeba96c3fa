// Scope objects for the resources handed out by WindowsInterface: each one
// releases what it holds exactly once, on whatever path its scope is left.
#pragma once

#include <utility>

#include "platform/windows_interface.h"

namespace launcher {

// A token plus the seam call that releases it. `Release` is a member function
// pointer of WindowsInterface so that every scope object shares one shape.
template <typename Token, auto Release>
class ScopedToken {
public:
    ScopedToken(WindowsInterface& windows, Token token) : windows_(windows), token_(token) {}
    ~ScopedToken() { reset(); }
    ScopedToken(const ScopedToken&) = delete;
    ScopedToken& operator=(const ScopedToken&) = delete;

    Token get() const { return token_; }
    explicit operator bool() const { return token_ != Token::none; }

    // Releases the held resource now (if any); the scope then holds nothing.
    void reset() {
        Token token = std::exchange(token_, Token::none);
        if (token != Token::none) (windows_.*Release)(token);
    }

private:
    WindowsInterface& windows_;
    Token token_;
};

using ScopedRegistryKey = ScopedToken<RegistryKey, &WindowsInterface::regCloseKey>;
using ScopedClsidText = ScopedToken<ClsidText, &WindowsInterface::coTaskMemFree>;
using ScopedServiceObject = ScopedToken<ServiceObject, &WindowsInterface::releaseObject>;
using ScopedHandle = ScopedToken<Handle, &WindowsInterface::closeHandle>;

}  // namespace launcher
