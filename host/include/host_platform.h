// Everything the host offers in place of the Windows SDK headers.
#pragma once

#include "host_base.h"
#include "host_com.h"
#include "host_oleauto.h"
#include "host_dshow.h"
#include "host_comutil.h"
