// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane.bench;

import com.kavro.quorvane.NetIFInfo;
import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.NetworkInterface;
import java.net.StandardProtocolFamily;
import java.net.StandardSocketOptions;
import java.nio.ByteBuffer;
import java.nio.channels.DatagramChannel;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;

/**
 * The same discovery written in plain Java, as an app developer would write it without the
 * library: the same helper, one DatagramChannel per interface on one Selector, the same three
 * rounds, checks and copy.
 */
public final class PureJavaDiscovery {
  private static final byte[] QUERY = {'K', 'A', 'V', 'R', 'O', 'Q', 3, 0, 0, 0x50, 0, 0, 0, 0};
  private static final int PORT = 3289;
  private static final int PAYLOAD = 86;
  private static final long[] FIXED_ROUNDS_MS = {160, 320};

  private PureJavaDiscovery() {}

  public static boolean discover(int timeoutMs, byte[] mac, String pairingId) throws IOException {
    long start = System.nanoTime();
    int[] count = new int[1];
    if (!NetIFInfo.getTargetSmartDeviceNetIfNum(count) || count[0] <= 0) {
      return false;
    }
    NetworkInterface[] interfaces = new NetworkInterface[count[0]];
    if (!NetIFInfo.createNetworkInterfaceArray(interfaces, count[0])) {
      return false;
    }
    byte[] id = pairingId.getBytes(StandardCharsets.UTF_8);
    List<DatagramChannel> channels = new ArrayList<>();
    List<InetSocketAddress> targets = new ArrayList<>();
    try (Selector selector = Selector.open()) {
      for (NetworkInterface ni : interfaces) {
        String name = NetIFInfo.getNetworkInterfaceName(ni);
        String broadcast = NetIFInfo.getMyAddress(name, 1);
        String own = NetIFInfo.getMyAddress(name, 0);
        DatagramChannel channel = DatagramChannel.open(StandardProtocolFamily.INET);
        channels.add(channel);
        channel.setOption(StandardSocketOptions.SO_BROADCAST, true);
        if (own != null) {
          channel.bind(new InetSocketAddress(InetAddress.getByName(own), 0));
        }
        channel.configureBlocking(false);
        channel.register(selector, SelectionKey.OP_READ);
        targets.add(new InetSocketAddress(
            InetAddress.getByName(broadcast != null ? broadcast : "255.255.255.255"), PORT));
      }
      ByteBuffer in = ByteBuffer.allocate(512);
      for (int round = 0; round < 3; round++) {
        for (int i = 0; i < channels.size(); i++) {
          channels.get(i).send(ByteBuffer.wrap(QUERY), targets.get(i));
        }
        long now = System.nanoTime();
        long deadline =
            round < 2 ? now + FIXED_ROUNDS_MS[round] * 1_000_000L : start + timeoutMs * 1_000_000L;
        while (true) {
          long leftMs = (deadline - System.nanoTime() + 999_999) / 1_000_000;
          int ready = leftMs > 0 ? selector.select(leftMs) : selector.selectNow();
          if (ready == 0) {
            break;
          }
          Iterator<SelectionKey> keys = selector.selectedKeys().iterator();
          while (keys.hasNext()) {
            DatagramChannel channel = (DatagramChannel) keys.next().channel();
            keys.remove();
            in.clear();
            if (channel.receive(in) != null && matches(in, id)) {
              if (mac.length >= 6) {
                in.position(14);
                in.get(mac, 0, Math.min(mac.length, PAYLOAD));
              }
              return true;
            }
          }
          if (leftMs <= 0) {
            break;
          }
        }
      }
      return false;
    } finally {
      for (DatagramChannel channel : channels) {
        channel.close();
      }
    }
  }

  /** A reply header, an 86-byte payload, and the identifier over at most 80 bytes. */
  private static boolean matches(ByteBuffer in, byte[] id) {
    if (in.position() != 14 + PAYLOAD) {
      return false;
    }
    byte[] d = in.array();
    for (int i = 0; i < 5; i++) {
      if (d[i] != QUERY[i]) {
        return false;
      }
    }
    if (d[5] != QUERY[5] + 0x20 || d[6] != 3 || d[7] != 0 || d[8] != 0 || d[9] != 0x50) {
      return false;
    }
    if (d[10] != 0 || d[11] != 0) {
      return false;
    }
    for (int i = 0; i < 80; i++) {
      byte want = i < id.length ? id[i] : 0;
      if (d[20 + i] != want) {
        return false;
      }
      if (want == 0) {
        return true;
      }
    }
    return true;
  }
}
