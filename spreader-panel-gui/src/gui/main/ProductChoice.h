#ifndef PRODUCTCHOICE_H
#define PRODUCTCHOICE_H

#include "Shared.h"

#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

// The products the operating screen offers: the main product, then each
// alternate whose ratio is not 100. The rest of the system keeps the product
// number (0 main, n alternate n); the button steps through list positions, so
// this maps one onto the other.
class ProductChoice
{
public:
    enum { PRODUCTS = 6, NO_ALTERNATE = 100 };

    void rebuild(const std::string names[PRODUCTS], const Shared<uint8_t> altRatios[PRODUCTS - 1]);

    QStringList names() const { return listNames; }
    uint8_t count() const { return uint8_t(products.size()); }
    // List position of a product number; count() when it is not offered.
    uint8_t positionOf(uint8_t product) const;
    // Product number at a list position; -1 past the list.
    int productAt(uint8_t position) const;

private:
    std::vector<uint8_t> products;
    QStringList listNames;
};

#endif
