// The profile package on the USB stick: its members are checked before
// anything is extracted.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "tvConfigLoader.h"

#include <cryptopp/files.h>
#include <cryptopp/gzip.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fuzzRoot().path("/mnt/usb/fuzz.tvp");
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
        // A compressed stream as it stands: the decompressor sees the bytes.
        fuzzWrite(path, data, size);
    } else {
        // The bytes are the tar stream itself, so the member walk sees them.
        CryptoPP::Gzip zip(new CryptoPP::FileSink(path.c_str(), true), 1);
        zip.Put(data, size);
        zip.MessageEnd();
    }
    std::string reason;
    if (!tvConfigLoader::checkArchive(path, reason))
        FUZZ_CHECK(!reason.empty(), "refused without a reason");
    return 0;
}
