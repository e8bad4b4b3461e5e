// The utility functions of namespace Zel, all in one include.
#pragma once

#include "ZelCodePage.h"
#include "ZelGuidRandom.h"
#include "ZelHexFormat.h"
#include "ZelNumberParse.h"
#include "ZelTextCut.h"
#include "ZelTextReplace.h"
#include "ZelTime.h"
