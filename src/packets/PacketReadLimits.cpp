#include "packets/PacketReadLimits.h"

#include "packets/raw/PacketMemoryStream.h"
#include "platform/StrFormat.h"

namespace vexor {

void CheckInputLimit(int64_t ASize, const TPacketReadLimits& ALimits) {
  if (ASize > ALimits.MaxInputBytes)
    throw EPacketError(Format("The input of %lld bytes is larger than the reader's limit of %lld bytes",
                              static_cast<long long>(ASize), static_cast<long long>(ALimits.MaxInputBytes)));
}

void CheckDecompressedLimit(int64_t ASize, const TPacketReadLimits& ALimits) {
  if (ASize > ALimits.MaxDecompressedBytes)
    throw EPacketError(
        Format("A compressed block of %lld bytes when decompressed is larger than the reader's limit of %lld bytes",
               static_cast<long long>(ASize), static_cast<long long>(ALimits.MaxDecompressedBytes)));
}

}  // namespace vexor
