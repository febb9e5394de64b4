#include <cstdlib>

#include "volume/volume.h"

// Its own module: the list builder frees a half-built list with it, and the
// enumeration calls the builder.
void VESKVolumeInfoListFree(VolumeInfo* list) {
    while (list) {
        VolumeInfo* next = list->pNext;
        std::free(list);
        list = next;
    }
}
