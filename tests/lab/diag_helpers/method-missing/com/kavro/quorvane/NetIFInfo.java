// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.net.NetworkInterface;

/** A helper whose getNetworkInterfaceName is an instance method: there is no static one. */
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

  public String getNetworkInterfaceName(NetworkInterface ni) {
    return ni.getName();
  }
}
