package org.varunel.signer.kovant.desktop;

import java.awt.BorderLayout;
import java.awt.Font;
import java.awt.GraphicsEnvironment;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingConstants;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * Stand-in for the signer used in development and tests: it reports how it was started, whether its
 * Java runtime can start a program (as the real signer does for its card tools), and, on a desktop,
 * opens a small window that shows its version.
 */
public final class Main {
    private Main() {}

    static String version() {
        Package p = Main.class.getPackage();
        String v = p == null ? null : p.getImplementationVersion();
        return v == null ? "desconhecida" : v;
    }

    /** Runs a small program through the runtime's process launcher and tells how it went. */
    static String childProcess() {
        try {
            Process p = new ProcessBuilder("/bin/echo", "filho-ok").redirectErrorStream(true).start();
            String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
            return "exit=" + p.waitFor() + " out=" + out;
        } catch (IOException e) {
            return "erro: " + e.getMessage();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return "erro: interrompido";
        }
    }

    public static void main(String[] args) {
        System.out.println("kovant-signer demo " + version());
        System.out.println("args=" + args.length);
        for (String a : args) {
            System.out.println("arg: " + a);
        }
        for (String key : new String[] {"java.home", "java.class.path", "java.library.path", "file.encoding"}) {
            System.out.println("prop: " + key + "=" + System.getProperty(key));
        }
        System.out.println("child: " + childProcess());
        System.out.flush();
        boolean exitNow = System.getenv("KOVANT_DEMO_EXIT") != null;
        if (exitNow || GraphicsEnvironment.isHeadless()) {
            return;
        }
        SwingUtilities.invokeLater(() -> {
            JFrame frame = new JFrame("Quilmar Kovant " + version());
            frame.setDefaultCloseOperation(WindowConstants.EXIT_ON_CLOSE);
            JLabel label = new JLabel("Quilmar Kovant " + version() + " (demonstração)", SwingConstants.CENTER);
            label.setFont(label.getFont().deriveFont(Font.BOLD, 16f));
            frame.getContentPane().add(label, BorderLayout.CENTER);
            frame.setSize(420, 160);
            frame.setLocationRelativeTo(null);
            frame.setVisible(true);
        });
    }
}
