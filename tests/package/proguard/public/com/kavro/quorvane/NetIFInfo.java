// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.net.NetworkInterface;

/**
 * The app's helper, its methods public. Nothing in the app calls them: the library alone
 * does, through JNI, so only the keep rules save them from the shrinker.
 */
public class NetIFInfo {
  public static String getMyAddress(String name, int kind) {
    return kind == 0 ? "198.18.0.1" : "198.18.255.255";
  }

  public static boolean getTargetSmartDeviceNetIfNum(int[] count) {
    count[0] = 0;
    return true;
  }

  public static boolean createNetworkInterfaceArray(NetworkInterface[] out, int n) {
    return n == 0;
  }

  public static String getNetworkInterfaceName(NetworkInterface ni) {
    return ni.getName();
  }
}
