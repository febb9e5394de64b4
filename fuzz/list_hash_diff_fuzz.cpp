// Differential run of the string list and the string hash: random sequences
// of operations on both and on a std:: model, comparing every answer and
// checking the blocks' invariants after every step (pointers and texts
// inside the block, the free count, the shared empty item, the sort order,
// the hash's entry count and data area).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "list/hash_internal.h"
#include "list/list.h"
#include "list/list_internal.h"

namespace {

using Item = std::optional<std::string>;  // nullopt: a placeholder

// The expected state of the list: its items in slot order, where nullopt stands for a placeholder
// slot that the list fills with its shared empty item, and the sort mode the list should report.
// Under a sorted mode, slot positions are not compared; only the items as a whole are.
struct Model {
    std::vector<Item> items;
    int order = SZLIST_UNSORTED;
};

// Builds a text of 0 to 9 bytes: each byte below 200 picks from the alphabet modulo its 11
// entries, 200 gives byte 1, and anything above stays itself, so no NUL can appear. For example,
// 13 % 11 = 2 gives 'b'. Once the input runs out, Byte returns 0, so the length is 0.
std::string Text(fuzz::Input& in) {
    const int n = in.Byte() % 10;
    std::string s;
    static const char kAlphabet[] = {'a',    'A',    'b',    'B', 'z', '\xc3',
                                     '\xa4', '\x84', '\xff', '.', ' '};
    for (int i = 0; i < n; ++i) {
        const uint8_t b = in.Byte();
        s += b < 200 ? kAlphabet[b % sizeof kAlphabet] : static_cast<char>(b == 200 ? 1 : b);
    }
    return s;
}

// Sorted lists match texts by their own comparison, so two texts that order ranks equal count as
// one item; unsorted lists need the same bytes.
bool Equal(const std::string& a, const std::string& b, int order) {
    return order == SZLIST_UNSORTED ? a == b : SzListCompare(a.c_str(), b.c_str(), order) == 0;
}

// Holds the block's layout to account: the pointer array from the front ends at rgsz[nCount], the
// texts sit from pszTop up to pszEmpty (the block's last byte, a NUL), and cbFree is exactly the
// gap between the two.
void CheckList(const SzList* l, const Model& m) {
    FUZZ_CHECK(l->cbTotal >= 512 && l->nCount >= 0);
    const char* base = reinterpret_cast<const char*>(l);
    FUZZ_CHECK(l->pszEmpty == base + l->cbTotal - 1 && *l->pszEmpty == '\0');
    const char* ptrEnd = reinterpret_cast<const char*>(&l->rgsz[l->nCount]);
    FUZZ_CHECK(ptrEnd <= l->pszTop && l->pszTop <= l->pszEmpty);
    FUZZ_CHECK(l->cbFree == l->pszTop - ptrEnd);
    FUZZ_CHECK(SzListOrder(l->nSort) == m.order);
    FUZZ_CHECK(l->nCount == static_cast<int>(m.items.size()));
    std::vector<std::string> got, want;
    for (int i = 0; i < l->nCount; ++i) {
        const char* s = l->rgsz[i];
        if (s != l->pszEmpty) {
            FUZZ_CHECK(s >= l->pszTop && s < l->pszEmpty);
            // A NUL must come no later than pszEmpty, so that reading the slot as a C string stays
            // inside the block.
            FUZZ_CHECK(std::memchr(s, '\0', static_cast<size_t>(l->pszEmpty - s) + 1));
        }
        // A slot points at the shared empty item exactly when the model has a placeholder there; a
        // text that happens to be empty must have its own copy.
        FUZZ_CHECK((s == l->pszEmpty) == !m.items[i].has_value());
        got.emplace_back(s);
        want.emplace_back(m.items[i].value_or(""));
        // Under a sorted mode, each neighbouring pair must be non-decreasing under that mode's
        // comparison.
        if (m.order != SZLIST_UNSORTED && i > 0)
            FUZZ_CHECK(SzListCompare(l->rgsz[i - 1], s, m.order) <= 0);
    }
    if (m.order == SZLIST_UNSORTED) {
        FUZZ_CHECK(got == want);
    } else {
        // Equal items of the case order may stand in any order among themselves.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        FUZZ_CHECK(got == want);
    }
}

// The bucket array is followed by cbData bytes of data, filled up to pTop. Each bucket with a key
// is live; its key and value must lie below pTop and match the model. Every model key must also be
// found through the lookup, not just by scanning.
void CheckHash(const SzHash* h, const std::map<std::string, std::string>& m) {
    FUZZ_CHECK(h->nBuckets >= 31 && h->cbData >= 512);
    const char* data = reinterpret_cast<const char*>(h->rgBuckets + h->nBuckets);
    FUZZ_CHECK(h->pTop >= data && h->pTop <= data + h->cbData);
    FUZZ_CHECK(h->cbFree >= 0 && h->pTop + h->cbFree <= data + h->cbData);
    int live = 0;
    for (int i = 0; i < h->nBuckets; ++i) {
        const SzHashBucket& b = h->rgBuckets[i];
        if (!b.szKey) continue;
        ++live;
        FUZZ_CHECK(b.szKey >= data && b.szKey < h->pTop && b.szValue >= data &&
                   b.szValue < h->pTop);
        const auto it = m.find(b.szKey);
        FUZZ_CHECK(it != m.end() && it->second == b.szValue);
    }
    FUZZ_CHECK(live == h->nEntries && live == static_cast<int>(m.size()));
    for (const auto& [k, v] : m) {
        const char* got = VLIBCSzHashGetValue(h, k.c_str());
        FUZZ_CHECK(got && v == got);
    }
}

// The model of the in-place union: the destination without placeholders
// and each source item it lacks (repeated source items count once); a
// sorted source joins an unsorted destination whole instead, replacing the
// destination's items it also holds.
bool OrModel(Model& dst, const Model& src) {
    // Two sorted lists with different orders cannot be joined; the test expects the union to
    // return null then.
    if (dst.order != SZLIST_UNSORTED && src.order != SZLIST_UNSORTED && dst.order != src.order)
        return false;
    // The result's order: the destination's if it is sorted, else the source's. It is used only
    // for matching texts.
    const int order = dst.order != SZLIST_UNSORTED ? dst.order : src.order;
    auto in = [order](const std::vector<Item>& v, const std::string& s) {
        for (const Item& o : v)
            if (o && Equal(*o, s, order)) return true;
        return false;
    };
    std::vector<Item> out;
    // Example: an unsorted destination [x, y] and a byte-sorted source [y, z] give out = [x], then
    // all of the source, so [x, y, z]. With both unsorted and a source of [y, y, z], out = [x, y],
    // each y is skipped, and z is added.
    const bool srcFirst = dst.order == SZLIST_UNSORTED && src.order != SZLIST_UNSORTED;
    for (const Item& i : dst.items)
        if (i && !(srcFirst && in(src.items, *i))) out.push_back(i);
    std::vector<Item> added;
    for (const Item& s : src.items) {
        if (!s) continue;
        // A sorted source joins an unsorted destination whole.
        if (!srcFirst && (in(added, *s) || in(out, *s))) continue;
        added.push_back(s);
    }
    out.insert(out.end(), added.begin(), added.end());
    dst.items = out;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // Asks for 0 to 1020 bytes; CheckList then requires at least 512, so small or zero requests
    // must still yield a usable block.
    SzList* list = VLIBCSzListAlloc(in.Byte() * 4);
    SzHash* hash = VLIBCSzHashAlloc(in.Byte() * 4);
    FUZZ_CHECK(list && hash);
    Model m;
    std::map<std::string, std::string> hm;

    // At most 200 steps, ending early when the input runs out; both structures are checked after
    // every step.
    for (int step = 0; step < 200 && !in.empty(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 12) {
            case 0: {
                const std::string s = Text(in);
                const int r = VLIBCSzListAppend(&list, s.c_str());
                FUZZ_CHECK(r >= 0);
                // An unsorted append must land at the old count. A sorted list places the text by
                // its order, which is why the model only collects it.
                if (m.order == SZLIST_UNSORTED) {
                    FUZZ_CHECK(r == static_cast<int>(m.items.size()));
                    m.items.push_back(s);
                } else {
                    m.items.push_back(s);  // where is checked by the order
                }
                break;
            }
            case 1: {
                // An index past the end pads with placeholders. Example: with 2 items and idx 5,
                // the model adds placeholders at 2, 3 and 4, then the text at 5, for 6 items.
                const int idx = in.Byte() % 24;
                const std::string s = Text(in);
                const int r = VLIBCSzListInsert(&list, idx, s.c_str());
                FUZZ_CHECK(r >= 0);
                if (m.order == SZLIST_UNSORTED) {
                    FUZZ_CHECK(r == idx);
                    while (static_cast<int>(m.items.size()) < idx) m.items.push_back(std::nullopt);
                    m.items.insert(m.items.begin() + idx, s);
                } else {
                    m.items.push_back(s);
                }
                break;
            }
            case 2: {
                if (m.items.empty()) {
                    // Removing from an empty list must return null.
                    FUZZ_CHECK(VLIBCSzListRemove(list, 0) == nullptr);
                    break;
                }
                const int idx = in.Byte() % static_cast<int>(m.items.size());
                // The slot's text is copied before the call, so the comparison does not depend on
                // the block's contents after removal.
                const std::string at = list->rgsz[idx];
                const char* r = VLIBCSzListRemove(list, idx);
                FUZZ_CHECK(r && at == r);
                if (m.order == SZLIST_UNSORTED) {
                    m.items.erase(m.items.begin() + idx);
                } else {
                    // The model's sequence is unordered among equals: remove one equal text.
                    auto it = std::find(m.items.begin(), m.items.end(), Item(at));
                    FUZZ_CHECK(it != m.items.end());
                    m.items.erase(it);
                }
                break;
            }
            case 3: {
                const std::string s = Text(in);
                const int r = VLIBCSzListFind(list, s.c_str());
                // A list sorted by the case order answers the exact find with -1. Otherwise the
                // answer is the first non-placeholder slot with the same bytes.
                if (m.order == SZLIST_SORT_UNICODE_CASE) {
                    FUZZ_CHECK(r == -1);
                } else {
                    int want = -1;
                    for (int i = 0; i < list->nCount && want < 0; ++i)
                        if (list->rgsz[i] != list->pszEmpty && s == list->rgsz[i]) want = i;
                    FUZZ_CHECK(r == want);
                }
                break;
            }
            case 4: {
                const std::string s = Text(in);
                const int r = VLIBCSzListCaseFind(list, s.c_str());
                // The mirror of the exact find: a byte-sorted list answers -1, and otherwise the
                // answer is the first slot equal under the case comparison.
                if (m.order == SZLIST_SORT_BYTE) {
                    FUZZ_CHECK(r == -1);
                } else {
                    int want = -1;
                    for (int i = 0; i < list->nCount && want < 0; ++i)
                        if (list->rgsz[i] != list->pszEmpty &&
                            SzListCompare(list->rgsz[i], s.c_str(), SZLIST_SORT_UNICODE_CASE) == 0)
                            want = i;
                    FUZZ_CHECK(r == want);
                }
                break;
            }
            case 5: {
                const int modes[] = {SZLIST_UNSORTED, SZLIST_SORT_BYTE, SZLIST_SORT_UNICODE_CASE};
                const int mode = modes[in.Byte() % 3];
                // A sorted list asked to become unsorted keeps its stored order. The model adopts
                // it, since the previous step proved they hold the same items.
                if (m.order != SZLIST_UNSORTED && mode == SZLIST_UNSORTED) {
                    // The list keeps its order; the model takes it (the last
                    // step checked it holds the same items).
                    m.items.clear();
                    for (int i = 0; i < list->nCount; ++i)
                        m.items.push_back(std::string(list->rgsz[i]));
                }
                VLIBCSzListSort(list, mode);
                // An unsorted list loses its placeholders, whatever it is asked for.
                if (m.order == SZLIST_UNSORTED) {
                    std::vector<Item> kept;
                    for (const Item& i : m.items)
                        if (i) kept.push_back(i);
                    m.items = kept;
                }
                m.order = mode;
                break;
            }
            case 6:
            case 7: {
                // A union with a list made here, or with the list itself.
                const bool self = op % 12 == 7 && (op & 0x80);
                Model sm;
                SzList* src = list;
                if (!self) {
                    src = VLIBCSzListAlloc(0);
                    FUZZ_CHECK(src);
                    const int n = in.Byte() % 6;
                    for (int i = 0; i < n; ++i) {
                        const std::string s = Text(in);
                        FUZZ_CHECK(VLIBCSzListAppend(&src, s.c_str()) >= 0);
                        sm.items.push_back(s);
                    }
                    const int modes[] = {SZLIST_UNSORTED, SZLIST_SORT_BYTE,
                                         SZLIST_SORT_UNICODE_CASE};
                    sm.order = modes[in.Byte() % 3];
                    VLIBCSzListSort(src, sm.order);
                    // The source's stored order is what the union walks.
                    sm.items.clear();
                    for (int i = 0; i < src->nCount; ++i)
                        sm.items.push_back(std::string(src->rgsz[i]));
                } else {
                    sm.order = m.order;
                    for (int i = 0; i < list->nCount; ++i)
                        sm.items.push_back(list->rgsz[i] == list->pszEmpty ? Item()
                                                                           : Item(list->rgsz[i]));
                }
                // The expected result starts from the list's actual slots, keeping the model's
                // mode, so its order matches what the union sees.
                Model before = m;
                before.items.clear();
                for (int i = 0; i < list->nCount; ++i)
                    before.items.push_back(list->rgsz[i] == list->pszEmpty ? Item()
                                                                           : Item(list->rgsz[i]));
                const bool can = OrModel(before, sm);
                // The list is passed by address, so it may be replaced. On success the returned
                // pointer must be that same replaced list.
                SzList* r = VLIBCSzListOr(&list, src, 0);
                FUZZ_CHECK((r != nullptr) == can);
                if (r) {
                    FUZZ_CHECK(r == list);
                    m = before;
                }
                // A self-source is the list itself and must stay alive.
                if (!self) VLIBCSzListFree(src);
                break;
            }
            case 8: {
                const int total = list->cbTotal;
                // Skips blocks above 64 KiB so repeated doubling stays bounded. For example, 512
                // becomes 1024, and the returned block replaces the old one.
                if (total > (1 << 16)) break;  // doubling stays cheap
                SzList* grown = VLIBCSzListExpand(list);
                FUZZ_CHECK(grown && grown->cbTotal == 2 * total);
                list = grown;
                break;
            }
            case 9: {
                const int cb = in.Byte();
                const std::string sep = Text(in);
                std::string buf(static_cast<size_t>(cb) + 1, '#');
                // The buffer has one spare '#' byte past cb, and cb 0 passes null.
                const int r = VLIBCSzListDump2Str(list, sep.c_str(), cb ? buf.data() : nullptr, cb);
                std::string want;
                for (int i = 0; i < list->nCount; ++i)
                    want += (i ? sep : "") + std::string(list->rgsz[i]);
                // The dump succeeds only when the joined text plus its NUL fits in cb. For
                // example, items "ab" and "c" with sep "," give "ab,c": cb 5 returns 4, and cb 4
                // returns -1. Placeholders add empty text.
                if (cb > 0 && want.size() < static_cast<size_t>(cb)) {
                    FUZZ_CHECK(r == static_cast<int>(want.size()) && want == buf.c_str());
                } else {
                    FUZZ_CHECK(r == -1);
                }
                break;
            }
            case 10: {
                const std::string k = Text(in), v = Text(in);
                const int r = VLIBCSzHashSetValue(&hash, k.c_str(), v.c_str());
                FUZZ_CHECK(r >= 0);
                // The model overwrites a repeated key, so setting it again must replace the stored
                // value, not add an entry.
                hm[k] = v;
                break;
            }
            case 11: {
                const std::string k = Text(in);
                const char* v = VLIBCSzHashGetValue(hash, k.c_str());
                const auto it = hm.find(k);
                FUZZ_CHECK((v != nullptr) == (it != hm.end()));
                if (v) FUZZ_CHECK(it->second == v);
                // With the high bit set, the list is also reset. m.order is left as it was, so a
                // reset must keep the sort mode.
                if (op & 0x80) {
                    VLIBCSzListReset(list);
                    m.items.clear();
                }
                break;
            }
        }
        // Prints both states before the checks, so the output shows the state of the step that
        // fails.
        if (std::getenv("FUZZ_DEBUG")) {
            std::fprintf(stderr, "op %d order %d:", op % 12, m.order);
            for (int i = 0; i < list->nCount; ++i) std::fprintf(stderr, " [%s]", list->rgsz[i]);
            std::fprintf(stderr, " | model:");
            for (const Item& i : m.items) std::fprintf(stderr, " [%s]", i ? i->c_str() : "<ph>");
            std::fprintf(stderr, "\n");
        }
        CheckList(list, m);
        CheckHash(hash, hm);
    }
    VLIBCSzListFree(list);
    VLIBCSzHashFree(hash);
    return 0;
}
