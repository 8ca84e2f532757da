// hx3.cfg: the key/value settings file every program reads at start.
#include "ConfigFile.h"
#include "FuzzCheck.h"
#include "FuzzRoot.h"

#include <cstdint>
#include <string>

// Loads the input as a settings file, then looks up every listed key and reads its value as each
// type. A value that doesn't convert to a number is no finding, since just the text read has its
// result checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fuzzFile("/trelvan/config/hx3.cfg", data, size);
    ConfigFile cfg(path);
    for (const auto &kv : cfg.getContents()) {
        FUZZ_CHECK(cfg.keyExists(kv.first), "listed key not found");
        // Every type the programs read a setting as.
        int i = 0;
        unsigned u = 0;
        long l = 0;
        double d = 0;
        bool b = false;
        std::string s;
        cfg.readInto(i, kv.first);
        cfg.readInto(u, kv.first);
        cfg.readInto(l, kv.first);
        cfg.readInto(d, kv.first);
        cfg.readInto(b, kv.first);
        FUZZ_CHECK(cfg.readInto(s, kv.first) && s == kv.second, "text value differs");
        // trim works in place, so a copy is trimmed and the listed key stays as it was for the
        // comparison.
        std::string trimmed = kv.first;
        ConfigFile::trim(trimmed);
        FUZZ_CHECK(trimmed == kv.first, "key kept untrimmed");
    }
    return 0;
}
