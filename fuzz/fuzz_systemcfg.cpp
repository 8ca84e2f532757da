// system.cfg: the panel's configuration store. A file that loads must save
// and load again to the very same configuration.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "tvConfigLoader.h"
#include "tvCore.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tvCore &core = fuzzCore();
    tvConfigLoader *store = core.o.sysConfig;
    fuzzWrite(store->paths.cfg + "system.cfg", data, size);
    if (!store->load(0))
        return 0;
    const std::string first = store->buildDocument(0);
    FUZZ_CHECK(!first.empty(), "document not built");
    FUZZ_CHECK(store->save(0), "loaded configuration not saved");
    FUZZ_CHECK(store->load(0), "saved configuration does not load");
    const std::string second = store->buildDocument(0);
    if (first != second) {
        std::fprintf(stderr, "first:  %s\nsecond: %s\n", first.c_str(), second.c_str());
        FUZZ_CHECK(false, "configuration changed through a save and load");
    }
    // The profile form of the same configuration passes the profile check.
    std::string reason;
    FUZZ_CHECK(tvConfigLoader::checkDocument(store->buildDocument(1), true, reason), reason.c_str());
    return 0;
}
