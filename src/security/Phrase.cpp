/*
 * Two byte-level text transforms with no shared state: MixPhrase shifts each byte up by 2 or 1
 * depending on its position, and PhraseFromMask drops the characters the mask marks.
 */
#include "security/Phrase.h"

namespace halvex {

std::vector<uint8_t> MixPhrase(std::string_view text) {
    std::vector<uint8_t> mixed(text.begin(), text.end());
    for (size_t i = 0; i < mixed.size(); ++i) {
        mixed[i] = static_cast<uint8_t>(mixed[i] + (i % 2 == 0 ? 2 : 1));
        // For example, byte 254 at an even position wraps to 0 and becomes 1.
        if (mixed[i] == 0) mixed[i] = 1;
    }
    return mixed;
}

std::string PhraseFromMask(std::string_view source, std::span<const uint8_t> mask) {
    std::string phrase;
    phrase.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        if (i < mask.size() && mask[i] == 1) continue;
        phrase.push_back(source[i]);
    }
    return phrase;
}

}  // namespace halvex
