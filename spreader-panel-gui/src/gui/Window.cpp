/*
 * Sizes pages to 480 by 272 and finds their widgets by key, without adding missing keys.
 */
#include "Window.h"

Window::Window(tvCore *&core, QWidget *parent)
    : QWidget(parent), csys(core), root(parent)
{
    setGeometry(0, 0, 480, 272);
}

Window::~Window() = default;

QWidget *Window::named(const std::string &key) const
{
    auto it = namedObjects.find(key);
    return it == namedObjects.end() ? nullptr : it->second;
}
