#include <cstdlib>

#include "volume/volume.h"

// Its own file: the list builder frees a half-built list with it, and the
// enumerations that call the builder must not be what it calls back into.
void VESKVolumeInfoListFree(VolumeInfo* list) {
    while (list) {
        VolumeInfo* next = list->pNext;
        std::free(list);
        list = next;
    }
}
