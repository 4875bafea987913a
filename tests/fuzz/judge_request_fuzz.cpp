#include "wire/reply_framing.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// The judge's request reader on any bytes: it must not crash, and what it says must
// fit the bytes it was given.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const dkRequestHead head = dkExamineRequest(bytes);
    if (head.headerEnd > size)
        std::abort();
    if (head.framing == dkRequestFraming::Complete) {
        if (head.length > size || head.length < head.headerEnd || head.headerEnd == 0)
            std::abort();
        // What follows a whole request does not change where it ends.
        if (dkExamineRequest(bytes.substr(0, static_cast<size_t>(head.length))).length != head.length)
            std::abort();
    }
    return 0;
}
