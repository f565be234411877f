// SPDX-License-Identifier: Apache-2.0
// Calls one of the library's C exports through the public header, so that
// linking proves the package hands over both the header and the library.
#include <mivoquorvane.h>

uint16_t consumer_port_of(const uint8_t* bytes) { return convertUnsignedShort(bytes); }
