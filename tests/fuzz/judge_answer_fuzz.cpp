#include "wire/judge_answer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// A judge's answer as a check reads it, on any bytes: it must not crash, and an
// answer it accepts is the one way of writing what it read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    dkJudgeAnswer answer;
    if (dkReadJudgeAnswer(body, &answer).empty() &&
        dkWriteJudgeAnswer(answer.version, answer.fromAddress, answer.fromPort, answer.request) != body)
        std::abort();
    // And whatever request is written reads back.
    const std::string written = dkWriteJudgeAnswer("1.0.0", "::1", 1, body);
    dkJudgeAnswer back;
    if (!dkReadJudgeAnswer(written, &back).empty() || back.request != body)
        std::abort();
    return 0;
}
