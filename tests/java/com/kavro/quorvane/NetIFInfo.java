package com.kavro.quorvane;

import java.lang.reflect.Constructor;
import java.net.InetAddress;
import java.net.NetworkInterface;
import java.util.ArrayList;
import java.util.List;

/**
 * A scriptable stand-in for the app's helper, for the tests. A test describes the interfaces and
 * the misbehaviour it wants with {@link #configure(String)}; every call is counted.
 *
 * <p>Configuration text, entries separated by ';':
 *
 * <ul>
 *   <li>{@code if=NAME,OWN,BROADCAST}: an interface; an empty address means none (null), and
 *       {@code !} makes that lookup throw.
 *   <li>{@code count=N}: the number reported, instead of the number of interfaces.
 *   <li>{@code countResult=false}, {@code fillResult=false}: what those methods return.
 *   <li>{@code throw=METHOD}: that method throws.
 *   <li>{@code nullElement=I}, {@code nullName=I}: element I left null, or its name null.
 *   <li>{@code real=true}: the interfaces are the system's own, looked up by name.
 * </ul>
 */
public final class NetIFInfo {
  private static final class Interface {
    String name;
    String own;
    String broadcast;
  }

  private static final List<Interface> interfaces = new ArrayList<>();
  private static Integer count = null;
  private static boolean countResult = true;
  private static boolean fillResult = true;
  private static String throwIn = "";
  private static int nullElement = -1;
  private static int nullName = -1;
  private static boolean real = false;
  private static int calls = 0;

  private NetIFInfo() {}

  public static synchronized void configure(String text) {
    interfaces.clear();
    count = null;
    countResult = true;
    fillResult = true;
    throwIn = "";
    nullElement = -1;
    nullName = -1;
    real = false;
    calls = 0;
    for (String entry : text.split(";")) {
      if (entry.isEmpty()) {
        continue;
      }
      String[] kv = entry.split("=", 2);
      String value = kv[1];
      switch (kv[0]) {
        case "if":
          String[] parts = value.split(",", -1);
          Interface i = new Interface();
          i.name = parts[0];
          i.own = parts.length > 1 && !parts[1].isEmpty() ? parts[1] : null;
          i.broadcast = parts.length > 2 && !parts[2].isEmpty() ? parts[2] : null;
          interfaces.add(i);
          break;
        case "count":
          count = Integer.parseInt(value);
          break;
        case "countResult":
          countResult = Boolean.parseBoolean(value);
          break;
        case "fillResult":
          fillResult = Boolean.parseBoolean(value);
          break;
        case "throw":
          throwIn = value;
          break;
        case "nullElement":
          nullElement = Integer.parseInt(value);
          break;
        case "nullName":
          nullName = Integer.parseInt(value);
          break;
        case "real":
          real = Boolean.parseBoolean(value);
          break;
        default:
          throw new IllegalArgumentException("unknown setting " + kv[0]);
      }
    }
  }

  /** How many of the four helper methods were called since configure(). */
  public static synchronized int calls() {
    return calls;
  }

  private static synchronized void enter(String method) {
    calls++;
    if (throwIn.equals(method)) {
      throw new IllegalStateException("scripted failure in " + method);
    }
  }

  public static String getMyAddress(String name, int kind) {
    enter("getMyAddress");
    for (Interface i : snapshot()) {
      if (i.name.equals(name)) {
        String address = kind == 0 ? i.own : kind == 1 ? i.broadcast : null;
        if ("!".equals(address)) {
          throw new IllegalStateException("scripted lookup failure");
        }
        return address;
      }
    }
    return null;
  }

  public static boolean getTargetSmartDeviceNetIfNum(int[] out) {
    enter("getTargetSmartDeviceNetIfNum");
    synchronized (NetIFInfo.class) {
      out[0] = count != null ? count : interfaces.size();
      return countResult;
    }
  }

  public static boolean createNetworkInterfaceArray(NetworkInterface[] out, int n) {
    enter("createNetworkInterfaceArray");
    List<Interface> list = snapshot();
    for (int k = 0; k < n && k < out.length; k++) {
      if (k == nullElement) {
        continue;
      }
      String name = k < list.size() ? list.get(k).name : "extra" + k;
      out[k] = interfaceNamed(name, k);
    }
    synchronized (NetIFInfo.class) {
      return fillResult;
    }
  }

  public static String getNetworkInterfaceName(NetworkInterface ni) {
    enter("getNetworkInterfaceName");
    List<Interface> list = snapshot();
    for (int k = 0; k < list.size(); k++) {
      if (k == nullName && list.get(k).name.equals(ni.getName())) {
        return null;
      }
    }
    return ni.getName();
  }

  private static synchronized List<Interface> snapshot() {
    return new ArrayList<>(interfaces);
  }

  // A real interface when asked for (or when one of that name exists and
  // real=true); otherwise an object made with the platform's own constructor.
  private static NetworkInterface interfaceNamed(String name, int index) {
    try {
      if (real) {
        NetworkInterface found = NetworkInterface.getByName(name);
        if (found != null) {
          return found;
        }
      }
      Constructor<NetworkInterface> make = NetworkInterface.class.getDeclaredConstructor(
          String.class, int.class, InetAddress[].class);
      make.setAccessible(true);
      return make.newInstance(name, 1000 + index, new InetAddress[0]);
    } catch (Exception e) {
      throw new IllegalStateException(e);
    }
  }
}
