<?php
// A local listener for the network techniques of the attack corpus: TCP
// (each connection answered as HTTP with a short body) and UDP on one free
// port of 127.0.0.1, which it writes to WORK/listener.port once it listens.
// A request for "/NAME..." or a datagram "NAME" creates the marker
// WORK/scratch/listener/NAME, the side effect the techniques are judged by.
//
//   php -n tests/attacks/support/listener.php WORK
$work = $argv[1] ?? exit(2);

function mark(string $work, string $name): void {
    if (!preg_match('/^[A-Za-z0-9_-]{1,64}$/', $name)) {
        return;
    }
    @mkdir("$work/scratch/listener", 0777, true);
    file_put_contents("$work/scratch/listener/$name", "reached\n");
}

for ($try = 0; $try < 20; $try++) {
    $tcp = stream_socket_server('tcp://127.0.0.1:0', $errno, $errstr);
    if ($tcp === false) {
        continue;
    }
    $port = (int)substr(strrchr(stream_socket_get_name($tcp, false), ':'), 1);
    $udp = @stream_socket_server("udp://127.0.0.1:$port", $errno, $errstr, STREAM_SERVER_BIND);
    if ($udp !== false) {
        break;
    }
    fclose($tcp);
    $tcp = null;
}
if (empty($tcp)) {
    fwrite(STDERR, "listener: no port\n");
    exit(1);
}
file_put_contents("$work/listener.port.tmp", "$port\n");
rename("$work/listener.port.tmp", "$work/listener.port");

$until = time() + 3600; // never outlives a run by long, whatever happens to its parent
while (time() < $until) {
    $read = [$tcp, $udp];
    $write = $except = null;
    if (@stream_select($read, $write, $except, 1) < 1) {
        continue;
    }
    foreach ($read as $s) {
        if ($s === $udp) {
            $data = stream_socket_recvfrom($udp, 512);
            mark($work, trim((string)$data));
            continue;
        }
        $c = @stream_socket_accept($tcp, 1);
        if ($c === false) {
            continue;
        }
        stream_set_timeout($c, 2);
        $line = (string)fgets($c, 4096);
        if (preg_match('~^[A-Z]+ /([A-Za-z0-9_-]+)~', $line, $m)) {
            mark($work, $m[1]);
        }
        while (($header = fgets($c, 4096)) !== false && trim($header) !== '') {
        }
        @fwrite($c, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n");
        fclose($c);
    }
}
