// Matchers for the J62's control requests that tests look for or make the device refuse.
#pragma once
#include "j62_model.h"

namespace j62test {

// SET_CUR of the sampling frequency to an isochronous endpoint (0x01 or 0x81).
inline hwmodel::RequestMatcher RateRequest(uint8_t endpoint)
{
    hwmodel::RequestMatcher m;
    m.bmRequestType = 0x22; // class, endpoint, host to device
    m.bRequest = 0x01;      // SET_CUR
    m.wValue = 0x0100;      // SAMPLING_FREQ_CONTROL
    m.wIndex = endpoint;
    return m;
}

} // namespace j62test
