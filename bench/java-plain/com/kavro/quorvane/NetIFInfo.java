// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.net.Inet4Address;
import java.net.InterfaceAddress;
import java.net.NetworkInterface;
import java.net.SocketException;

/**
 * A helper with nothing to do at call time, for the benchmarks: the one interface named by the
 * system property {@code mivo.bench.interface} and its addresses are looked up once, when the
 * class loads. No reflection, no I/O during a call.
 */
public final class NetIFInfo {
  private static final NetworkInterface LINK;
  private static final String NAME;
  private static final String OWN;
  private static final String BROADCAST;

  static {
    try {
      LINK = NetworkInterface.getByName(System.getProperty("mivo.bench.interface", "pq1"));
      String own = null;
      String broadcast = null;
      for (InterfaceAddress a : LINK.getInterfaceAddresses()) {
        if (a.getAddress() instanceof Inet4Address) {
          own = a.getAddress().getHostAddress();
          broadcast = a.getBroadcast().getHostAddress();
        }
      }
      NAME = LINK.getName();
      OWN = own;
      BROADCAST = broadcast;
    } catch (SocketException e) {
      throw new ExceptionInInitializerError(e);
    }
  }

  private NetIFInfo() {}

  public static boolean getTargetSmartDeviceNetIfNum(int[] out) {
    out[0] = 1;
    return true;
  }

  public static boolean createNetworkInterfaceArray(NetworkInterface[] out, int n) {
    out[0] = LINK;
    return true;
  }

  public static String getNetworkInterfaceName(NetworkInterface ni) {
    return NAME;
  }

  public static String getMyAddress(String name, int kind) {
    return kind == 0 ? OWN : BROADCAST;
  }
}
