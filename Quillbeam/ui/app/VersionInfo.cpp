// The program file's version information (read by the report sender for its header and report).
#include "platform/core/FileVersionInfo.h"

QB_DEFINE_FILE_VERSION_INFO("Kestrelwick", "Quillbeam", "Quillbeam", QB_VERSION_MAJOR, QB_VERSION_MINOR,
                            QB_VERSION_PATCH, QB_VERSION_TWEAK);
