#pragma once
// The controls and simple views of the shared view tree, in one include.

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/Control.h"
