#include "capture/pipeline/uCameraWorker.h"
