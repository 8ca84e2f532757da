#ifndef COREFIXTURE_H
#define COREFIXTURE_H

#include "TempRoot.h"
#include "tvCore.h"

#include <gtest/gtest.h>
#include <memory>

// A core built in a throw-away root whose settings keep every file inside it.
class CoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.reset(new TempRoot());
        root->setConfigKey("dir", root->path("/trelvan/"));
        root->setConfigKey("up_mbus", root->path("/dev/no-controller"));
        for (const char *d : {"/sys/class/gpio/gpio21", "/sys/class/gpio/gpio22", "/sys/class/backlight/backlight"})
            std::system(("mkdir -p '" + root->path(d) + "'").c_str());
        core.reset(new tvCore());
    }
    void TearDown() override
    {
        core.reset();
        root.reset();
    }
    // Lines staged for GUI.log so far.
    std::string guiLog() const { return root->readFile("/tmp/GUI.log"); }

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<tvCore> core;
};

#endif
