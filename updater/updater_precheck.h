// Compatibility precheck of the -p run mode.
#pragma once

// Writes the verdict to "/tmp/customized_reason". 0 or 62.
int CheckPackageSizeFullVolume();
