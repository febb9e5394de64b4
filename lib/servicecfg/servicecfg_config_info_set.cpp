/*
 * Rewrites one list-valued entry in the file of the kind its table row names. The file's object is
 * read with RootObjectGetWith, and the holding object is found or made. The key is dropped and,
 * when the list has items, set to a fresh array of them. RootObjectSetWith then writes the whole
 * object back, keeping every other member.
 */
#include <json-c/json.h>

#include "list/list.h"
#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_config_info_set";

namespace {

// A new array of the list's items in list order, or null.
UniqueJson ArrayFromList(const SzList* list) {
    UniqueJson array(json_object_new_array());
    if (!array) return nullptr;
    for (int i = 0; i < list->nCount; ++i) {
        UniqueJson item(json_object_new_string(VLIBCSzListGet(list, i)));
        // On a failed add the item's reference is still ours, so the item's owner drops it and the
        // array's owner drops the partly built array.
        if (!item || json_object_array_add(array.get(), item.get()) != 0) return nullptr;
        (void)item.release();  // the array holds it now
    }
    return array;
}

}  // namespace

namespace servicecfg {

int ConfigInfoSetWith(const Dirs& dirs, const char* szService, int bit, const SzList* list) {
    const InfoRow* row = InfoRowFind(bit);
    if (!szService || !row) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    JsonPtr root(RootObjectGetWith(dirs, szService, row->kind));
    if (!root) {
        VLOG(LOG_ERR, "Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(root.get(), json_type_object)) {
        VSETERR(VERR_FORMAT);
        return -1;
    }

    json_object* holder = root.get();
    if (row->szHold) {
        // A holding member that is absent or not an object is replaced by a new empty object under
        // the same name, so a wrong holder is overwritten rather than refused.
        if (!json_object_object_get_ex(root.get(), row->szHold, &holder) ||
            !json_object_is_type(holder, json_type_object)) {
            UniqueJson fresh(json_object_new_object());
            if (!fresh) {
                VSETERR(VERR_OUT_OF_MEMORY);
                return -1;
            }
            // A failed add leaves the reference with us.
            if (json_object_object_add(root.get(), row->szHold, fresh.get()) != 0) {
                VSETERR(VERR_OUT_OF_MEMORY);
                return -1;
            }
            holder = fresh.release();  // root holds it now
        }
    }
    json_object_object_del(holder, row->szKey);
    // A null or empty list leaves the key removed, so setting nothing clears the entry.
    if (list && list->nCount > 0) {
        UniqueJson array = ArrayFromList(list);
        if (!array || json_object_object_add(holder, row->szKey, array.get()) != 0) {
            VSETERR(VERR_OUT_OF_MEMORY);
            return -1;
        }
        (void)array.release();  // the holder holds it now
    }
    return RootObjectSetWith(dirs, szService, root.get(), row->kind);
}

}  // namespace servicecfg

int VESKServiceCfgConfigInfoSet(const char* szService, int bit, const SzList* list) {
    return servicecfg::ConfigInfoSetWith(servicecfg::kDirsDefault, szService, bit, list);
}
