#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The body of a judge's answer: what the judge saw of one request, written so that a
// check reads it back exactly and tells whether anything on the way changed it.
// Lines end with LF:
//
//   relayprober-judge VERSION
//   from ADDRESS PORT            (the peer's address as text, IPv6 without brackets)
//   bytes N                      (the request's length in bytes)
//   > LINE                       (one per line of the request, see below)
//   sha256 HEX                   (of every byte above, this line's own excluded)
//
// The request is cut after each LF; each piece (its CR and LF included) is one "> "
// line, with every byte outside printable ASCII, and "%" itself, written as "%XX"
// (upper-case hex). So "GET / HTTP/1.1\r\n" is "> GET / HTTP/1.1%0D%0A", a bare-LF
// line shows as such, and the last piece has no "%0A" when the request did not end
// with one. Line by line, the request's lines and the answer's "> " lines are the
// same, so which lines were changed is told line by line; a body is cut the same
// way. An empty request has no "> " lines.

// The judge's own version in its signature line.
std::string dkWriteJudgeAnswer(std::string_view version, std::string_view fromAddress, uint16_t fromPort,
                               std::string_view request);

// What a judge's answer says, read back.
struct dkJudgeAnswer
{
    std::string version;
    std::string fromAddress;
    uint16_t fromPort = 0;
    // The request's bytes as they reached the judge.
    std::string request;
};

// Reads body as a judge's answer. Returns "" and fills answer when the body is one
// whole and its hash matches, else why it is not (answer is then unspecified): not
// a judge's answer, a line that does not read, the hash that does not match
// (something changed it on the way), nothing after the last line allowed.
std::string dkReadJudgeAnswer(std::string_view body, dkJudgeAnswer* answer);
