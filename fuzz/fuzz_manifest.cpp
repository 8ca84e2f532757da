// The updater's manifests: update.manifest of a package (what to install) and
// system.manifest (the installed versions), which must save and load again to
// the same versions.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "updateCore.h"
#include "updateParser.h"

#include <rapidjson/reader.h>

#include <string>

namespace {

updateCore &engine()
{
    static updateCore *core = [] {
        TempRoot &root = fuzzRoot();
        root.setConfigKey("dir", root.path("/trelvan"));
        root.setConfigKey("up_mbus", root.path("/dev/no-controller"));
        return new updateCore();
    }();
    return *core;
}

std::vector<updateCore::BASE_ITEM *> bases(updateCore &c)
{
    std::vector<updateCore::BASE_ITEM *> all = {&c.core.kernel, &c.core.rootfs, &c.core.updater, &c.core.gui,
                                                &c.core.drivers};
    for (updateCore::MODULE *m : {&c.cy1, &c.cy2, &c.cy3, &c.cy4, &c.master, &c.motor, &c.ctrl, &c.s1, &c.s2,
                                  &c.s3, &c.s4, &c.mf1, &c.mf2, &c.mf3, &c.wxsn})
        all.push_back(&m->base);
    return all;
}

void forget(updateCore &c)
{
    for (updateCore::BASE_ITEM *b : bases(c)) {
        b->swVersion.clear();
        b->update.items.clear();
    }
}

// The installed versions the file carries.
std::string versions(updateCore &c)
{
    std::string v;
    for (updateCore::BASE_ITEM *b : {&c.core.kernel, &c.core.rootfs, &c.core.updater, &c.core.gui, &c.core.drivers})
        v += b->swVersion + '\n';
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    updateCore &core = engine();
    const std::string text(reinterpret_cast<const char *>(data), size);

    // update.manifest, read the way the package loader reads it.
    forget(core);
    {
        updateParser handler(&core);
        rapidjson::Reader reader;
        rapidjson::StringStream ss(text.c_str());
        reader.Parse<rapidjson::kParseIterativeFlag>(ss, handler);
    }

    // system.manifest through the engine's own load and save.
    forget(core);
    fuzzWrite(core.systemManifestPath(), data, size);
    if (!core.loadSystemManifest())
        return 0;
    const std::string first = versions(core);
    FUZZ_CHECK(core.saveSystemManifest(), "versions not saved");
    forget(core);
    FUZZ_CHECK(core.loadSystemManifest(), "saved versions do not load");
    FUZZ_CHECK(versions(core) == first, "versions changed through a save and load");
    return 0;
}
