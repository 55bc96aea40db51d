#pragma once
// The sizes a reader of outside packet data may take, chosen by its caller: the bytes of its input
// and the bytes one compressed block may expand to. Each limit is checked before anything is
// allocated for what it bounds; an exceeded one raises EPacketError naming the size and the limit.
// Plain values; the checks may run on any thread.
#include <cstdint>
#include <limits>

namespace vexor {

struct TPacketReadLimits {
  static constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
  int64_t MaxInputBytes = kUnlimited;
  int64_t MaxDecompressedBytes = kUnlimited;
};

// "The input of N bytes is larger than the reader's limit of M bytes".
void CheckInputLimit(int64_t ASize, const TPacketReadLimits& ALimits);
// "A compressed block of N bytes when decompressed is larger than the reader's limit of M bytes".
void CheckDecompressedLimit(int64_t ASize, const TPacketReadLimits& ALimits);

}  // namespace vexor
