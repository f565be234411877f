// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.net.Inet4Address;
import java.net.InetAddress;
import java.net.InterfaceAddress;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.Enumeration;
import java.util.List;

/**
 * A working NetIFInfo for apps to copy. libmivoquorvane asks this class which network interfaces
 * to broadcast on and what their addresses are; it calls the four static methods below through
 * JNI, under these exact names and signatures.
 *
 * <p>It offers every interface that reaches a local network: up, not a point-to-point link
 * (cellular data, most VPNs), and with an IPv4 address that has a broadcast address; in the order
 * of their interface indexes. An app may narrow the choice (Wi-Fi only, say) by changing {@link
 * #isUsable}.
 *
 * <p>One discovery asks, on its own thread and in this order: the count, the array, then for each
 * interface its name and its two addresses. Reading the system's interfaces is by far the dearest
 * part of that, so the count call reads them once and keeps what it found, for that thread, as
 * the discovery's view: the array, the names and the address lookups of the same discovery are
 * answered from it. The view ends with the own-address lookup of its last interface, the last
 * call of a discovery, or else with the next count call on the thread; a lookup that does not
 * come from the discovery (its name was not handed out by {@link #getNetworkInterfaceName} for
 * the current view) asks the system.
 *
 * <p>It uses only Java APIs that Android has from API level 21 on, with no library desugaring.
 */
public final class NetIFInfo {
  /** {@code kind} of {@link #getMyAddress}: the interface's own IPv4 address. */
  public static final int OWN_ADDRESS = 0;
  /** {@code kind} of {@link #getMyAddress}: the interface's IPv4 broadcast address. */
  public static final int BROADCAST_ADDRESS = 1;

  /** Reads of the interfaces that an interface vanishing in the middle spoils, before giving up. */
  private static final int SCAN_ATTEMPTS = 3;

  /** The view of the discovery that runs on each thread, or null between discoveries. */
  private static final ThreadLocal<View> VIEWS = new ThreadLocal<View>();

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
    View view = VIEWS.get();
    Usable usable = view == null ? null : view.byName(name);
    if (usable != null) {
      // The own address is the last thing a discovery asks of an interface.
      if (kind == OWN_ADDRESS && view.isLast(usable)) {
        VIEWS.remove();
      }
      return addressText(usable.address, kind);
    }
    try {
      NetworkInterface ni = NetworkInterface.getByName(name);
      InterfaceAddress address = ni == null ? null : broadcastCapableAddress(ni);
      return address == null ? null : addressText(address, kind);
    } catch (SocketException e) {
      // The interface went away meanwhile: it has no address.
    }
    return null;
  }

  /**
   * Stores the number of usable interfaces in {@code out[0]}, and keeps them as this thread's
   * view for the rest of the discovery. Signature {@code ([I)Z}.
   */
  public static boolean getTargetSmartDeviceNetIfNum(int[] out) {
    VIEWS.remove();
    if (out == null || out.length < 1) {
      return false;
    }
    Usable[] usable = usableInterfaces();
    if (usable.length > 0) {
      // None ends the discovery here: there is nothing to keep.
      VIEWS.set(new View(usable));
    }
    out[0] = usable.length;
    return true;
  }

  /**
   * Fills {@code out} with the first {@code n} usable interfaces; false when there are fewer. They
   * are the ones that this thread's count call found, so the count and the array agree; without a
   * count call before it, the interfaces are read afresh. Signature {@code
   * ([Ljava/net/NetworkInterface;I)Z}.
   */
  public static boolean createNetworkInterfaceArray(NetworkInterface[] out, int n) {
    if (out == null || n < 0 || n > out.length) {
      return false;
    }
    View view = VIEWS.get();
    Usable[] usable;
    if (view != null && !view.delivered) {
      view.delivered = true;
      usable = view.interfaces;
    } else {
      usable = usableInterfaces();
    }
    if (usable.length < n) {
      return false;
    }
    for (int i = 0; i < n; i++) {
      out[i] = usable[i].ni;
    }
    return true;
  }

  /**
   * The name under which {@link #getMyAddress} knows the interface. Signature {@code
   * (Ljava/net/NetworkInterface;)Ljava/lang/String;}.
   */
  public static String getNetworkInterfaceName(NetworkInterface ni) {
    if (ni == null) {
      return null;
    }
    View view = VIEWS.get();
    Usable usable = view == null || !view.delivered ? null : view.byInterface(ni);
    if (usable == null) {
      return ni.getName();
    }
    if (usable.name == null) {
      // A string of its own, equal to the name: the library hands this very object back to
      // getMyAddress, so the lookup can tell that it belongs to this view. No other caller
      // holds it.
      usable.name = new String(ni.getName());
    }
    return usable.name;
  }

  /**
   * Up, not point-to-point, and with an IPv4 address that has a broadcast address. A broadcast
   * sent from a link without one would go to 255.255.255.255 over whatever that link reaches, such
   * as a cellular network. The broadcast address is looked at first: it needs no system call, and
   * most interfaces that are not wanted (loopback, cellular /32 links) have none.
   *
   * <p>A loopback never has a broadcast address, so it needs no test of its own. A point-to-point
   * link does need one: Android up to API level 23 reads the kernel's broadcast address whatever
   * the link is, and Android sets one on every IPv4 address it configures, VPNs included.
   */
  static boolean isUsable(NetworkInterface ni) throws SocketException {
    if (broadcastCapableAddress(ni) == null) {
      return false;
    }
    return ni.isUp() && !ni.isPointToPoint();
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

  private static String addressText(InterfaceAddress address, int kind) {
    InetAddress wanted = kind == OWN_ADDRESS ? address.getAddress() : address.getBroadcast();
    return wanted.getHostAddress();
  }

  /** The usable interfaces, in the order of their indexes; none when they cannot be read. */
  private static Usable[] usableInterfaces() {
    for (int attempt = 1; attempt <= SCAN_ATTEMPTS; attempt++) {
      try {
        return usableOf(NetworkInterface.getNetworkInterfaces());
      } catch (SocketException e) {
        // Android up to API level 23 fails the whole read when an interface goes away in the
        // middle of it (it reads each interface's files under /sys); the next read no longer
        // sees that interface.
      }
    }
    return new Usable[0];
  }

  private static Usable[] usableOf(Enumeration<NetworkInterface> all) {
    List<Usable> usable = new ArrayList<Usable>();
    // getNetworkInterfaces returns null when the system has no interfaces.
    while (all != null && all.hasMoreElements()) {
      NetworkInterface ni = all.nextElement();
      try {
        if (isUsable(ni)) {
          usable.add(new Usable(ni, broadcastCapableAddress(ni)));
        }
      } catch (SocketException e) {
        // This one went away after it was listed ("No such device"); the others still count.
      }
    }
    Usable[] sorted = usable.toArray(new Usable[usable.size()]);
    Arrays.sort(sorted, BY_INDEX);
    return sorted;
  }

  /** A usable interface and the address that made it usable. */
  private static final class Usable {
    final NetworkInterface ni;
    final InterfaceAddress address;
    /** The name handed out for it in this view, or null before it was asked for. */
    String name;

    Usable(NetworkInterface ni, InterfaceAddress address) {
      this.ni = ni;
      this.address = address;
    }
  }

  /** What one discovery's count call found, for the rest of that discovery. */
  private static final class View {
    final Usable[] interfaces;
    /** Whether the array call has handed out {@link #interfaces} already. */
    boolean delivered;

    View(Usable[] interfaces) {
      this.interfaces = interfaces;
    }

    Usable byInterface(NetworkInterface ni) {
      for (Usable usable : interfaces) {
        if (usable.ni == ni) {
          return usable;
        }
      }
      return null;
    }

    /** The interface whose handed-out name is this very string; an equal string is not enough. */
    Usable byName(String name) {
      for (Usable usable : interfaces) {
        if (usable.name == name) {
          return usable;
        }
      }
      return null;
    }

    boolean isLast(Usable usable) {
      return usable == interfaces[interfaces.length - 1];
    }
  }

  /** Orders interfaces by their index, as the kernel numbered them. */
  private static final Comparator<Usable> BY_INDEX = new Comparator<Usable>() {
    @Override
    public int compare(Usable a, Usable b) {
      return Integer.compare(a.ni.getIndex(), b.ni.getIndex());
    }
  };
}
