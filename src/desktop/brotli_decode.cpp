/*
 * Inflates a whole Brotli stream held in memory into a string, passing it through a fixed 64 KiB
 * output buffer; the decoder is owned by a unique_ptr, so every return releases it.
 */
#include "desktop/brotli_decode.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

namespace reelkit::desktop {
namespace {

struct DecoderFree {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

Result<std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return fail("cannot create a Brotli decoder");
    std::string plain;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    auto available_in = compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    for (;;) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        const auto state = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                         &available_out, &next_out, nullptr);
        // Keeps what this pass produced: the buffer size minus the output space still free.
        plain.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        switch (state) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                return plain;
            // The buffer was filled; loop to hand the decoder a fresh one.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            // All input was handed in at once, so a request for more means the stream ends early.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return fail("truncated Brotli data");
            case BROTLI_DECODER_RESULT_ERROR:
                return fail(std::string("corrupt Brotli data: ") +
                            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

}  // namespace reelkit::desktop
