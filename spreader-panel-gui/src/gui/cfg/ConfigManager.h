#ifndef CONFIGMANAGER_H
#define CONFIGMANAGER_H

#include "Window.h"

#include <QString>

#include <cstdint>

class QCoreApplication;
class QStackedLayout;
class Body;
class cfgFrame;

// The configuration screen: a title line over a stack of configuration pages,
// built on the first entry, paged by the controller's keys (passing over the
// pages that don't apply to the truck) and refreshed once a second.
class ConfigManager : public Window
{
    Q_OBJECT

public:
    ConfigManager(QCoreApplication *app, tvCore *&core, QWidget *parent);
    ~ConfigManager() override;

    // Builds every page, once.
    void load();
    void setTitle(const QString &text);
    void nextPage();
    void prevPage();
    // Asks the application to quit (firmware update).
    void sendQuitApp();
    // Rebuilds the body and function-group pages after a profile load.
    void profileLoaded();

    // Introspection for the window manager, the screens program and tests.
    int pageCount() const;
    int currentIndex() const;
    cfgFrame *page(int index) const;
    cfgFrame *currentPage() const;
    bool isLoaded() const { return loaded; }
    uint8_t bodyStart() const { return bodyCfgStart; }
    uint8_t dynamicStart() const { return dynamicCfgStart; }
    // A rebuild asked for while a dialog was open, done at a later tick.
    bool rebuildPending() const { return pendingBody || pendingProfile; }
    // Makes the stack index current and refreshes it (screens program, tests).
    void showPage(int index);

signals:
    void saveAndExit();
    void quitApp();

public slots:
    void toFirstPage();
    void fastUpdate() override;
    void slowUpdate() override;
    void updateStatic() override;
    void exitConfig();
    void checkUSB();
    void updateBody();

private:
    void setupDynamicWindows();
    // True while a page's dialog (or any modal dialog) is open: pages that
    // may own it must not be deleted then.
    bool dialogOpen() const;
    void rebuildBody();
    // Puts the two body pages for b (null: blank, skipped) in their places.
    void placeBodyPages(Body *b);
    // Binds the body pages to the active body; the caller holds the list lock.
    void bindBodyPages();
    void rebuildProfile();
    void appendPage(cfgFrame *p);
    // Keeps the shown page in range and not skipped after pages were replaced.
    void settleCurrent(int wanted);

    QStackedLayout *cfgStack;
    bool loaded;
    uint8_t sprdPresetsPage;
    uint8_t antiIcePage;
    uint8_t dynamicCfgStart;
    uint8_t bodyCfgStart;
    uint8_t lastBody;
    bool pendingBody = false;
    bool pendingProfile = false;
};

#endif
