/*
 * Converts between a slider's bound fields and the numbers that the dialog steps and the button
 * shows. Single values pass through read() and write(), which widen a field to 64 bits and narrow
 * it back with saturation, so the range arithmetic in between cannot overflow. Low/high pairs are
 * two adjacent bytes put in order by normalizePair(), which text(), step() and normalize() share,
 * so that what is shown, stepped and stored agrees. No state is kept here: everything comes from
 * the record and the memory its pointers address.
 */
#include "SliderValue.h"

#include "RangePair.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

typedef SliderDialog::TYPE TYPE;

int64_t clamp64(int64_t v, int64_t lo, int64_t hi)
{
    // An inverted range collapses to its low bound, so clamp64(7, 10, 5) gives 10; std::clamp
    // would be undefined for it.
    if (hi < lo)
        hi = lo;
    return v < lo ? lo : (v > hi ? hi : v);
}

// printf-style formatting that takes each argument in the type its
// conversion asks for, so a format that does not match the value's kind
// (or holds a lone '%') prints text instead of misreading the arguments.
QString formatValues(const std::string &fmt, const std::vector<double> &args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // The conversion is rebuilt piece by piece in pattern, which holds flags, width and
        // precision but no length modifier, so "%5.1lf" is gathered as "%5.1" before its letter is
        // added.
        size_t j = i + 1;
        std::string pattern = "%";
        while (j < fmt.size() && std::strchr("-+ #0", fmt[j]))
            pattern += fmt[j++];
        while (j < fmt.size() && pattern.size() < 12 && std::isdigit(static_cast<unsigned char>(fmt[j])))
            pattern += fmt[j++];
        if (j < fmt.size() && fmt[j] == '.') {
            pattern += fmt[j++];
            while (j < fmt.size() && pattern.size() < 16 && std::isdigit(static_cast<unsigned char>(fmt[j])))
                pattern += fmt[j++];
        }
        while (j < fmt.size() && std::strchr("hlLqjzt", fmt[j]))
            ++j;  // the length is chosen here, not by the format
        // Only the '%' is consumed here, so the characters after it print as ordinary text: "%s"
        // comes out as "%s" and takes no argument.
        if (j >= fmt.size() || !std::strchr("diuxXofFeEgG", fmt[j]) || pattern.size() > 16) {
            out += '%';  // not a conversion: print it as it stands
            continue;
        }
        const char conv = fmt[j];
        // A format with more conversions than values prints 0 for the extra ones.
        const double a = next < args.size() ? args[next] : 0.0;
        ++next;
        char buf[128];
        if (std::strchr("di", conv)) {
            pattern += "lld";
            std::snprintf(buf, sizeof buf, pattern.c_str(), static_cast<long long>(a));
        } else if (std::strchr("uxXo", conv)) {
            // Converting a negative double straight to an unsigned type is undefined, so it goes
            // through a signed integer first.
            pattern += "ll";
            pattern += conv;
            std::snprintf(buf, sizeof buf, pattern.c_str(), static_cast<unsigned long long>(static_cast<long long>(a)));
        } else {
            pattern += conv;
            std::snprintf(buf, sizeof buf, pattern.c_str(), a);
        }
        out += buf;
        // Leaves i on the conversion letter; the loop's own increment moves past it.
        i = j;
    }
    return QString::fromLatin1(out.c_str());
}

// Holds a pair to [min, max] the way the button's poll stores it: a high
// above the range becomes max, a low above it is corrupt and becomes min
// (its high is still good), and the high is then kept above the low.
void normalizePair(const SliderValue::CONFIG &c, int &lo, int &hi)
{
    // With a range of 0 to 100, the pair 200/50 becomes 0/50, 40/30 becomes 40/41 and 100/100
    // becomes 99/100. This relies on pairMax() being at least one above pairMin(), which leaves
    // room for low to stay below high.
    const int pmin = SliderValue::pairMin(c), pmax = SliderValue::pairMax(c);
    if (lo > pmax || lo < pmin)
        lo = pmin;
    hi = std::clamp(hi, pmin, pmax);
    if (hi <= lo) {
        if (lo < pmax) {
            hi = lo + 1;
        } else {
            lo = pmax - 1;
            hi = pmax;
        }
    }
}

bool isOff(const SliderValue::CONFIG &c, int64_t v)
{
    return c.offBelowMin && v < c.min;
}

} // namespace

int64_t SliderValue::read(const void *container, TYPE type)
{
    if (!container)
        return 0;
    // UINT8_ARR reads only its first byte here; code that needs both bytes of a pair loads them
    // itself.
    switch (type) {
    case SliderDialog::UINT32:
        return sharedLoad(static_cast<const uint32_t *>(container));
    case SliderDialog::INT8:
        return sharedLoad(static_cast<const int8_t *>(container));
    case SliderDialog::INT32:
        return sharedLoad(static_cast<const int32_t *>(container));
    case SliderDialog::DOUBLE: {
        const double d = sharedLoad(static_cast<const double *>(container));
        // NaN and infinity have no integer value and read as 0. Other values are limited before
        // the cast because converting a double outside the integer's range is undefined; 7.9 reads
        // as 7 and -7.9 as -7.
        if (!std::isfinite(d))
            return 0;
        // The integer part, as the core converts it for the controller.
        return static_cast<int64_t>(std::trunc(std::clamp(d, -4.0e9, 4.0e9)));
    }
    case SliderDialog::UINT8:
    case SliderDialog::UINT8_ARR:
    default:
        return sharedLoad(static_cast<const uint8_t *>(container));
    }
}

void SliderValue::write(void *container, TYPE type, int64_t v)
{
    if (!container)
        return;
    // Integer fields saturate instead of wrapping: 300 stored in an unsigned byte becomes 255, and
    // -5 becomes 0.
    switch (type) {
    case SliderDialog::UINT32:
        sharedStore(static_cast<uint32_t *>(container), static_cast<uint32_t>(clamp64(v, 0, UINT32_MAX)));
        break;
    case SliderDialog::INT8:
        sharedStore(static_cast<int8_t *>(container), static_cast<int8_t>(clamp64(v, INT8_MIN, INT8_MAX)));
        break;
    case SliderDialog::INT32:
        sharedStore(static_cast<int32_t *>(container), static_cast<int32_t>(clamp64(v, INT32_MIN, INT32_MAX)));
        break;
    case SliderDialog::DOUBLE:
        sharedStore(static_cast<double *>(container), static_cast<double>(v));
        break;
    case SliderDialog::UINT8:
    case SliderDialog::UINT8_ARR:
    default:
        sharedStore(static_cast<uint8_t *>(container), static_cast<uint8_t>(clamp64(v, 0, UINT8_MAX)));
        break;
    }
}

int SliderValue::pairMin(const CONFIG &c)
{
    // The limit of 254 leaves room for a maximum one higher that still fits in a byte.
    return std::clamp(c.min, 0, 254);
}

int SliderValue::pairMax(const CONFIG &c)
{
    // At least one above the minimum even when the record says otherwise: min 10 with max 5 gives
    // the bounds 10 and 11.
    return std::clamp(c.max, pairMin(c) + 1, 255);
}

QString SliderValue::text(const CONFIG &c)
{
    if (!c.containers[0])
        return QString();
    // A value found outside its range (before the next poll stores it
    // clamped) is shown as the poll will store it.
    if (c.is2DSlider) {
        const uint8_t *p = static_cast<const uint8_t *>(c.containers[0]);
        int low = sharedLoad(p), high = sharedLoad(p + 1);
        normalizePair(c, low, high);
        return formatValues(c.format, {double(low), double(high)});
    }
    const int64_t stored = read(c.containers[0], c.cType[0]);
    // Tested on the stored value, because clamping first would turn an off value into the minimum
    // and hide it.
    if (isOff(c, stored))
        return QString::fromStdString(c.offText);
    const int64_t v = clamp64(stored, c.min, c.max);
    if (c.minMaxAltText) {
        if (v == c.min)
            return QString::fromStdString(c.minText);
        if (v == c.max)
            return QString::fromStdString(c.maxText);
    }
    // A decimal slider scales by the full factor: 35 with multi 0.1 shows as 3.5. The others use
    // only the whole part of multi, so 2.5 counts as 2, and anything below 1 gives 0.
    if (c.isDecimal)
        return formatValues(c.format, {double(v) * c.multi});
    const double m = c.multi > 0 ? std::trunc(c.multi) : 0.0;
    return formatValues(c.format, {double(v) * m});
}

QStringList SliderValue::extremeTexts(const CONFIG &c)
{
    QStringList out;
    // The copy is pointed at scratch memory, so trying out values leaves the live field alone.
    CONFIG t = c;
    if (c.is2DSlider) {
        uint8_t pair[2] = {0, 0};
        t.containers[0] = pair;
        t.cType[0] = SliderDialog::UINT8_ARR;
        const int lo = pairMin(c), hi = pairMax(c);
        for (const auto &p : {std::make_pair(lo, lo + 1), std::make_pair(hi - 1, hi)}) {
            pair[0] = uint8_t(p.first);
            pair[1] = uint8_t(p.second);
            out << text(t);
        }
        return out;
    }
    // Large enough and aligned for the widest field type, a double.
    alignas(8) unsigned char store[16] = {};
    t.containers[0] = store;
    const int64_t lo = c.min, hi = std::max(c.min, c.max);
    // The ends may show words through minText and maxText, so their neighbours are tried as well:
    // 0 to 100 gives the texts for 0, 1, 99 and 100. The test drops neighbours that fall outside a
    // range of a single value.
    for (int64_t v : {lo, lo + 1, hi - 1, hi})
        if (v >= lo && v <= hi) {
            write(store, t.cType[0], v);
            out << text(t);
        }
    return out;
}

void SliderValue::step(CONFIG &c, uint32_t button)
{
    void *live = c.containers[0];
    if (!live)
        return;

    if (!c.is2DSlider) {
        // Asked again at each step. If the top has dropped below the value, either key brings it
        // back into range: with 80 stored and a top of 50, Up leaves 80 as it is and the clamp
        // below makes it 50.
        const int64_t top = c.maxNow ? std::min<int64_t>(c.max, c.maxNow()) : c.max;
        const int64_t lo = c.min, hi = std::max<int64_t>(c.min, top);
        const int64_t v = read(live, c.cType[0]);
        int64_t nv = v;
        if (isOff(c, v)) {
            // From "off" to the first value that is not off (the minimum
            // may read as off too).
            const bool minIsOff = c.minMaxAltText && c.minText == c.offText;
            // With min 10, inc 5 and 0 stored as off, Up goes to 10, or to 15 when 10 itself shows
            // the off text. Down goes to 10 either way.
            nv = button == SliderDialog::BTN_UP1 && minIsOff ? lo + int64_t(c.inc) : lo;
        } else if (button == SliderDialog::BTN_UP1) {
            if (v < hi)
                nv = v + c.inc;
        } else if (v > lo) {
            nv = v - int64_t(c.inc);
        }
        // Shortens a last step that would overshoot: 98 plus 5 with a top of 100 ends at 100.
        nv = clamp64(nv, lo, hi);
        if (c.pairEnd == 0 || c.pairEnd == 1) {
            if (!c.pairKept || c.pairKept())
                storePairEnd(c, nv);
            else
                write(live, c.cType[0], nv);
        } else {
            write(live, c.cType[0], nv);
        }
        // Read back because the field may have saturated; the mirrors then get what the field
        // really holds. Pair mirrors are passed over, as a single value does not say which of
        // their bytes it belongs to.
        const int64_t stored = read(live, c.cType[0]);
        for (int i = 1; i < 5; ++i)
            if (c.containers[i] && c.cType[i] != SliderDialog::UINT8_ARR)
                write(c.containers[i], c.cType[i], stored);
        return;
    }

    uint8_t *p = static_cast<uint8_t *>(live);
    // Stepping starts from the corrected pair, the same one text() shows, even if the stored bytes
    // are out of order.
    int low = sharedLoad(p), high = sharedLoad(p + 1);
    normalizePair(c, low, high);
    const int pmin = pairMin(c), pmax = pairMax(c);
    // The cap keeps the cast and the sums below within int.
    const int inc = int(std::min<uint32_t>(c.inc, 255));
    const bool first = button == SliderDialog::BTN_UP1 || button == SliderDialog::BTN_DOWN1;
    switch (button) {
    case SliderDialog::BTN_UP1:
        // Low stops just under high and does not push it: 48/50 with a step of 5 reaches 53 and is
        // set back to 49.
        low = std::min(low + inc, pmax);
        if (low >= high)
            low = high - 1;
        break;
    case SliderDialog::BTN_DOWN1:
        // Compared before subtracting, so low cannot pass the minimum: 12 with a step of 5 and a
        // minimum of 10 gives 10.
        low = low < inc + pmin ? pmin : low - inc;
        break;
    case SliderDialog::BTN_UP2:
        high = std::min(high + inc, pmax);
        break;
    case SliderDialog::BTN_DOWN2:
        // High stops just above low: 48/50 with a step of 5 would give 45 and is set to 49.
        high = high < inc + pmin ? low + 1 : high - inc;
        if (high <= low)
            high = low + 1;
        break;
    default:
        break;
    }
    sharedStore(p, uint8_t(low));
    sharedStore(p + 1, uint8_t(high));
    // Mirrors take only the end that was stepped: a byte mirror holds that end's value, a pair
    // mirror gets it in the matching byte.
    for (int i = 1; i < 5; ++i) {
        if (!c.containers[i])
            continue;
        if (c.cType[i] == SliderDialog::UINT8)
            sharedStore(static_cast<uint8_t *>(c.containers[i]), uint8_t(first ? low : high));
        else if (c.cType[i] == SliderDialog::UINT8_ARR)
            sharedStore(static_cast<uint8_t *>(c.containers[i]) + (first ? 0 : 1), uint8_t(first ? low : high));
    }
}

void SliderValue::storePairEnd(const CONFIG &c, int64_t v)
{
    // The live pointer addresses the bound end itself, so for the high end the pair starts one
    // byte earlier. pairEnd must be 0 or 1 here.
    uint8_t *first = static_cast<uint8_t *>(c.containers[0]) - c.pairEnd;
    uint8_t low, high;
    RangePair::load(first, low, high);
    const uint8_t b = static_cast<uint8_t>(clamp64(v, 0, UINT8_MAX));
    // Unlike a 2D slider, the moved end pushes the other and the two may be equal: raising low to
    // 60 over a high of 50 gives 60/60, and lowering high to 30 under a low of 40 gives 30/30.
    if (c.pairEnd == 0) {
        low = b;
        high = std::max(high, low);
    } else {
        high = b;
        low = std::min(low, high);
    }
    RangePair::store(first, low, high);
}

bool SliderValue::normalize(CONFIG &c)
{
    void *live = c.containers[0];
    if (!live)
        return false;
    bool rewritten = false;
    if (c.is2DSlider) {
        uint8_t *p = static_cast<uint8_t *>(live);
        int low = sharedLoad(p), high = sharedLoad(p + 1);
        normalizePair(c, low, high);
        // Must be decided before the stores below, which would make both sides equal.
        rewritten = low != sharedLoad(p) || high != sharedLoad(p + 1);
        sharedStore(p, uint8_t(low));
        sharedStore(p + 1, uint8_t(high));
    } else {
        const int64_t v = read(live, c.cType[0]);
        // The comparison uses whole numbers, so a double of 7.9 inside the range keeps its
        // fraction.
        const int64_t nv = isOff(c, v) ? v : clamp64(v, c.min, c.max);
        if (nv != v) {
            write(live, c.cType[0], nv);
            rewritten = true;
        }
    }
    if (!rewritten || c.pollMirror == 0 || c.pollMirror >= 5 || !c.containers[c.pollMirror])
        return rewritten;
    void *mirror = c.containers[c.pollMirror];
    const TYPE mt = c.cType[c.pollMirror];
    // A pair mirror gets both corrected bytes, a mirror of another type only the low one.
    if (c.is2DSlider) {
        const uint8_t *p = static_cast<const uint8_t *>(live);
        uint8_t *m = static_cast<uint8_t *>(mirror);
        sharedStore(m, sharedLoad(p));
        if (mt == SliderDialog::UINT8_ARR)
            sharedStore(m + 1, sharedLoad(p + 1));
    } else {
        write(mirror, mt, read(live, c.cType[0]));
    }
    return true;
}
