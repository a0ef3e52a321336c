// SPDX-License-Identifier: BSD-3-Clause
// The slide-puzzle captcha reply.

#include "accountnetprobe.h"
#include "fuzzenv.h"

// Seeds a puzzle, parses the input as the reply and checks that the result is replaced by two
// images or left alone, with nothing in between.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    AccountNet& net = AccountNetProbe::net();
    AccountNetProbe::reset(net, fuzzenv::text(data, size));

    // Two distinct non-empty markers: a field that was cleared or overwritten by a refused reply
    // then differs from what was stored here.
    AccountLogin::SlidePuzzle before;
    before.puzzleImg = QStringLiteral("earlier piece");
    before.backGroundImg = QStringLiteral("earlier picture");
    AccountNetProbe::result(net).setSlidePuzzle(before);

    const bool got = AccountNetProbe::getSlidePuzzle(net);
    const AccountLogin::SlidePuzzle after = AccountNetProbe::result(net).getSlidePuzzle();
    if (got) {
        FUZZ_CHECK(!after.puzzleImg.isEmpty() && !after.backGroundImg.isEmpty());
    } else {
        // A refused reply leaves the puzzle the user is looking at untouched.
        FUZZ_CHECK(after.puzzleImg == before.puzzleImg);
        FUZZ_CHECK(after.backGroundImg == before.backGroundImg);
    }
    return 0;
}
