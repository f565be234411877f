// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.net.NetworkInterface;

/** A helper whose count returns the number instead of storing it: ([I)I, not ([I)Z. */
public final class NetIFInfo {
  private NetIFInfo() {}

  public static String getMyAddress(String name, int kind) {
    return null;
  }

  public static int getTargetSmartDeviceNetIfNum(int[] out) {
    return 0;
  }

  public static boolean createNetworkInterfaceArray(NetworkInterface[] out, int n) {
    return true;
  }

  public static String getNetworkInterfaceName(NetworkInterface ni) {
    return ni.getName();
  }
}
