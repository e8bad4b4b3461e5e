// Marks the classes that libdevicedatamgr.so exports; everything else stays hidden.
#pragma once

#define DM_EXPORT __attribute__((visibility("default")))
