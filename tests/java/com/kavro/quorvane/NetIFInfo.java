// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.lang.reflect.Constructor;
import java.net.InetAddress;
import java.net.NetworkInterface;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A scriptable stand-in for the app's helper, for the tests. A test describes the interfaces and
 * the misbehaviour it wants with {@link #configure(String)}, or for one thread with {@link
 * #configureThread(String)}; every call is counted.
 *
 * <p>Configuration text, entries separated by ';':
 *
 * <ul>
 *   <li>{@code if=NAME,OWN,BROADCAST}: an interface; an empty address means none (null),
 *       {@code ""} the empty text, and {@code !} makes that lookup throw.
 *   <li>{@code count=N}: the number reported, instead of the number of interfaces.
 *   <li>{@code countResult=false}, {@code fillResult=false}: what those methods return.
 *   <li>{@code throw=METHOD}: that method throws.
 *   <li>{@code sleep=METHOD,MS}: that method sleeps MS milliseconds before it answers.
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

  /** One script: what the helper reports and how it misbehaves. */
  private static final class Script {
    final List<Interface> interfaces = new ArrayList<>();
    Integer count = null;
    boolean countResult = true;
    boolean fillResult = true;
    String throwIn = "";
    String sleepIn = "";
    long sleepMs = 0;
    int nullElement = -1;
    int nullName = -1;
    boolean real = false;
  }

  private static volatile Script global = new Script();
  private static final ThreadLocal<Script> perThread = new ThreadLocal<>();
  private static final AtomicInteger calls = new AtomicInteger();

  private NetIFInfo() {}

  /** Scripts the helper for every thread without a script of its own. */
  public static void configure(String text) {
    global = parse(text);
    calls.set(0);
  }

  /** Scripts the helper for the calling thread only; null drops its script. */
  public static void configureThread(String text) {
    if (text == null) {
      perThread.remove();
    } else {
      perThread.set(parse(text));
    }
  }

  private static Script script() {
    Script own = perThread.get();
    return own != null ? own : global;
  }

  private static Script parse(String text) {
    Script s = new Script();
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
          i.own = parts.length > 1 ? address(parts[1]) : null;
          i.broadcast = parts.length > 2 ? address(parts[2]) : null;
          s.interfaces.add(i);
          break;
        case "count":
          s.count = Integer.parseInt(value);
          break;
        case "countResult":
          s.countResult = Boolean.parseBoolean(value);
          break;
        case "fillResult":
          s.fillResult = Boolean.parseBoolean(value);
          break;
        case "throw":
          s.throwIn = value;
          break;
        case "sleep":
          String[] sleep = value.split(",", 2);
          s.sleepIn = sleep[0];
          s.sleepMs = Long.parseLong(sleep[1]);
          break;
        case "nullElement":
          s.nullElement = Integer.parseInt(value);
          break;
        case "nullName":
          s.nullName = Integer.parseInt(value);
          break;
        case "real":
          s.real = Boolean.parseBoolean(value);
          break;
        default:
          throw new IllegalArgumentException("unknown setting " + kv[0]);
      }
    }
    return s;
  }

  // An address as the script gives it: empty for none (null), and "" (two
  // quote marks) for the empty text.
  private static String address(String text) {
    if (text.isEmpty()) {
      return null;
    }
    return text.equals("\"\"") ? "" : text;
  }

  /** How many of the four helper methods were called since configure(). */
  public static int calls() {
    return calls.get();
  }

  private static Script enter(String method) {
    calls.incrementAndGet();
    Script s = script();
    if (s.throwIn.equals(method)) {
      throw new IllegalStateException("scripted failure in " + method);
    }
    if (s.sleepIn.equals(method)) {
      try {
        Thread.sleep(s.sleepMs);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
    return s;
  }

  public static String getMyAddress(String name, int kind) {
    Script s = enter("getMyAddress");
    for (Interface i : s.interfaces) {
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
    Script s = enter("getTargetSmartDeviceNetIfNum");
    out[0] = s.count != null ? s.count : s.interfaces.size();
    return s.countResult;
  }

  public static boolean createNetworkInterfaceArray(NetworkInterface[] out, int n) {
    Script s = enter("createNetworkInterfaceArray");
    for (int k = 0; k < n && k < out.length; k++) {
      if (k == s.nullElement) {
        continue;
      }
      String name = k < s.interfaces.size() ? s.interfaces.get(k).name : "extra" + k;
      out[k] = interfaceNamed(s, name, k);
    }
    return s.fillResult;
  }

  public static String getNetworkInterfaceName(NetworkInterface ni) {
    Script s = enter("getNetworkInterfaceName");
    for (int k = 0; k < s.interfaces.size(); k++) {
      if (k == s.nullName && s.interfaces.get(k).name.equals(ni.getName())) {
        return null;
      }
    }
    return ni.getName();
  }

  // A real interface when asked for (and one of that name exists); otherwise
  // an object made with the platform's own constructor.
  private static NetworkInterface interfaceNamed(Script s, String name, int index) {
    try {
      if (s.real) {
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
