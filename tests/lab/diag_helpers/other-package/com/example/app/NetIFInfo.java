// SPDX-License-Identifier: Apache-2.0
package com.example.app;

import java.net.NetworkInterface;

/** A helper copied into the app's own package: complete, but where the library does not look. */
public final class NetIFInfo {
  private NetIFInfo() {}

  public static String getMyAddress(String name, int kind) {
    return null;
  }

  public static boolean getTargetSmartDeviceNetIfNum(int[] out) {
    out[0] = 0;
    return true;
  }

  public static boolean createNetworkInterfaceArray(NetworkInterface[] out, int n) {
    return true;
  }

  public static String getNetworkInterfaceName(NetworkInterface ni) {
    return ni.getName();
  }
}
