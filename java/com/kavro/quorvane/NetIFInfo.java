// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.net.Inet4Address;
import java.net.InetAddress;
import java.net.InterfaceAddress;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.List;

/**
 * A working NetIFInfo for apps to copy. libmivoquorvane asks this class which network interfaces
 * to broadcast on and what their addresses are; it calls the four static methods below through
 * JNI, under these exact names and signatures.
 *
 * <p>It offers every interface that reaches a local network: up, not a loopback, not a
 * point-to-point link (cellular data, most VPNs), and with an IPv4 address that has a broadcast
 * address; in the order of their interface indexes. An app may narrow the choice (Wi-Fi only, say)
 * by changing {@link #isUsable}.
 *
 * <p>It uses only Java APIs that Android has from API level 21 on, with no library desugaring.
 */
public final class NetIFInfo {
  /** {@code kind} of {@link #getMyAddress}: the interface's own IPv4 address. */
  public static final int OWN_ADDRESS = 0;
  /** {@code kind} of {@link #getMyAddress}: the interface's IPv4 broadcast address. */
  public static final int BROADCAST_ADDRESS = 1;

  private NetIFInfo() {}

  /**
   * The dotted-decimal IPv4 address of the given kind of interface {@code name}, or null when it
   * has none. Both kinds answer for the same address: the first IPv4 address that has a broadcast
   * address, the one that {@link #isUsable} accepted the interface for. Signature {@code
   * (Ljava/lang/String;I)Ljava/lang/String;}.
   */
  public static String getMyAddress(String name, int kind) {
    if (name == null || (kind != OWN_ADDRESS && kind != BROADCAST_ADDRESS)) {
      return null;
    }
    try {
      NetworkInterface ni = NetworkInterface.getByName(name);
      InterfaceAddress address = ni == null ? null : broadcastCapableAddress(ni);
      if (address == null) {
        return null;
      }
      InetAddress wanted = kind == OWN_ADDRESS ? address.getAddress() : address.getBroadcast();
      return wanted.getHostAddress();
    } catch (SocketException e) {
      // The interface went away meanwhile: it has no address.
    }
    return null;
  }

  /**
   * Stores the number of usable interfaces in {@code out[0]}. Signature {@code ([I)Z}.
   */
  public static boolean getTargetSmartDeviceNetIfNum(int[] out) {
    if (out == null || out.length < 1) {
      return false;
    }
    out[0] = usableInterfaces().size();
    return true;
  }

  /**
   * Fills {@code out} with the first {@code n} usable interfaces; false when fewer are left (the
   * interfaces changed since they were counted). Signature {@code
   * ([Ljava/net/NetworkInterface;I)Z}.
   */
  public static boolean createNetworkInterfaceArray(NetworkInterface[] out, int n) {
    if (out == null || n < 0 || n > out.length) {
      return false;
    }
    List<NetworkInterface> usable = usableInterfaces();
    if (usable.size() < n) {
      return false;
    }
    for (int i = 0; i < n; i++) {
      out[i] = usable.get(i);
    }
    return true;
  }

  /**
   * The name under which {@link #getMyAddress} knows the interface. Signature {@code
   * (Ljava/net/NetworkInterface;)Ljava/lang/String;}.
   */
  public static String getNetworkInterfaceName(NetworkInterface ni) {
    return ni == null ? null : ni.getName();
  }

  /**
   * Up, not a loopback, not point-to-point, and with an IPv4 address that has a broadcast
   * address. A broadcast sent from a link without one would go to 255.255.255.255 over whatever
   * that link reaches, such as a cellular network.
   */
  static boolean isUsable(NetworkInterface ni) throws SocketException {
    if (!ni.isUp() || ni.isLoopback() || ni.isPointToPoint()) {
      return false;
    }
    return broadcastCapableAddress(ni) != null;
  }

  /**
   * The interface's first IPv4 address with a broadcast address, or null. A /32 reports none, and
   * an interface configured without one reports 0.0.0.0.
   */
  private static InterfaceAddress broadcastCapableAddress(NetworkInterface ni) {
    for (InterfaceAddress address : ni.getInterfaceAddresses()) {
      InetAddress broadcast = address.getBroadcast();
      if (address.getAddress() instanceof Inet4Address && broadcast != null
          && !broadcast.isAnyLocalAddress()) {
        return address;
      }
    }
    return null;
  }

  /** Orders interfaces by their index, as the kernel numbered them. */
  private static final Comparator<NetworkInterface> BY_INDEX = new Comparator<NetworkInterface>() {
    @Override
    public int compare(NetworkInterface a, NetworkInterface b) {
      return Integer.compare(a.getIndex(), b.getIndex());
    }
  };

  private static List<NetworkInterface> usableInterfaces() {
    List<NetworkInterface> usable = new ArrayList<NetworkInterface>();
    try {
      for (NetworkInterface ni : Collections.list(NetworkInterface.getNetworkInterfaces())) {
        if (isUsable(ni)) {
          usable.add(ni);
        }
      }
    } catch (SocketException e) {
      return new ArrayList<NetworkInterface>();
    } catch (NullPointerException e) {
      // getNetworkInterfaces returns null when the system has no interfaces.
      return new ArrayList<NetworkInterface>();
    }
    Collections.sort(usable, BY_INDEX);
    return usable;
  }
}
