// The profile package on the USB stick: its members are checked as they are
// unpacked.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "ProfileArchive.h"

#include <cryptopp/files.h>
#include <cryptopp/gzip.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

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
    const std::string dest = fuzzRoot().path("/trelvan/tmp/fuzzx");
    std::system(("rm -rf '" + dest + "'").c_str());
    ::mkdir(dest.c_str(), 0700);
    std::string reason;
    if (!ProfileArchive::extract(path, dest, reason, 1u << 20))
        FUZZ_CHECK(!reason.empty(), "refused without a reason");
    return 0;
}
