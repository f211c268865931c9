// The line between the video and the audio devices, as every test expects
// it: 43 hyphen-minus characters and the line end, written "\n".
#pragma once

#include <string>

inline const std::string kSeparator = std::string(43, '-') + "\n";
