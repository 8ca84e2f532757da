/*
 * Keeps two parallel lists, product numbers and their names, filled together by rebuild so that
 * one position indexes both.
 */
#include "ProductChoice.h"

void ProductChoice::rebuild(const std::string names[PRODUCTS], const Shared<uint8_t> altRatios[PRODUCTS - 1])
{
    products.clear();
    listNames.clear();
    for (uint8_t p = 0; p < PRODUCTS; ++p) {
        // Ratio p - 1 belongs to product p; product 0 has none and always stays in.
        if (p > 0 && altRatios[p - 1] == NO_ALTERNATE)
            continue;
        products.push_back(p);
        listNames << QString::fromStdString(names[p]);
    }
}

uint8_t ProductChoice::positionOf(uint8_t product) const
{
    for (size_t i = 0; i < products.size(); ++i)
        if (products[i] == product)
            return uint8_t(i);
    return count();
}

int ProductChoice::productAt(uint8_t position) const
{
    return position < products.size() ? products[position] : -1;
}
