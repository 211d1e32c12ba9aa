<?php
// The effect inventory of the default rules: every function and method of
// this PHP (its own function and class tables, for the extensions loaded)
// that runs a command, loads native code or changes what a command
// inherits, writes, moves or removes a file, includes or compiles code,
// sends mail, connects out or reads a URL, or changes a setting that does
// one of these; for each, the letter the rules hook it under, or why it is
// not hooked.
//
//   php effect-inventory.php RULES_YAML [--write README] [--check]
//
// (scripts/effect-inventory.sh runs it with every extension of this PHP
// loaded.) Prints the inventory as Markdown; --write puts it into README
// between its two marker lines; --check fails (status 1) when an entry is
// neither hooked nor given a reason below, or when the rules hook a name
// this PHP lacks that no reason explains. Run under a new PHP version, the
// difference of the section shows what changed.

$rules_file = $argv[1] ?? null;
$write = null;
$check = false;
for ($i = 2; $i < $argc; $i++) {
    if ($argv[$i] === '--write' && isset($argv[$i + 1])) {
        $write = $argv[++$i];
    } elseif ($argv[$i] === '--check') {
        $check = true;
    } else {
        $rules_file = null;
    }
}
if ($rules_file === null || !is_readable($rules_file)) {
    fwrite(STDERR, "usage: effect-inventory.php RULES_YAML [--write README] [--check]\n");
    exit(2);
}

// ---- what the rules hook: the preffix section, name => letter ----
$hooked = [];
$letter_names = [];
$in_preffix = false;
foreach (file($rules_file) as $line) {
    if (preg_match('/^preffix:/', $line)) {
        $in_preffix = true;
        continue;
    }
    if ($in_preffix && preg_match('/^\S/', $line) && !preg_match('/^#/', $line)) {
        $in_preffix = false;
    }
    if ($in_preffix && preg_match('/^\s*-\s*([A-Za-z]):\s*\[(.*)\]/', $line, $m)) {
        foreach (preg_split('/\s*,\s*/', trim($m[2])) as $name) {
            if ($name !== '') {
                $hooked[strtolower($name)] = [$m[1], $name];
            }
        }
    }
}
if (preg_match('/^groups:\n((?:[ \t]+.*\n|#.*\n)+)/m', file_get_contents($rules_file), $m)) {
    foreach (explode("\n", $m[1]) as $line) {
        if (preg_match('/^\s*-\s*([^:]+):\s*\[?([A-Za-z, ]+)\]?\s*$/', $line, $g)) {
            foreach (preg_split('/\s*,\s*/', trim($g[2])) as $letter) {
                $letter_names[$letter] = trim($g[1]);
            }
        }
    }
}

// ---- the effects, by name (function, or class::method, lower case) ----
$effects = [
    'run a command' => '/^(system|exec|shell_exec|passthru|popen|proc_open|pcntl_exec|expect_popen|imap_open|ffi::(cdef|load|scope))$/',
    'load native code, change what a command inherits' => '/^(putenv|dl|apache_setenv)$/',
    'include or compile code' => '/^(stream_wrapper_register|stream_register_wrapper|spl_autoload|opcache_compile_file|assert|phar::(mount|loadphar|mapphar|webphar|interceptfilefuncs))$/',
    'send mail' => '/^(mail|mb_send_mail|error_log|imap_mail)$/',
    'connect out' => '/^(fsockopen|pfsockopen|stream_socket_(client|server|sendto)|socket_(connect|sendto|send|sendmsg|bind|listen|create_listen|accept|addrinfo_connect|addrinfo_bind)|curl_(init|setopt|setopt_array|exec|multi_exec|multi_add_handle|copy_handle)|ftp_(connect|ssl_connect)|gethostbyname|gethostbynamel|dns_get_record|checkdnsrr|dns_check_record|getmxrr|dns_get_mx|ldap_connect|mysqli_connect|mysqli_real_connect|mysqli::(__construct|connect|real_connect)|pg_p?connect|soapclient::(__construct|__soapcall|__dorequest))$/',
    'read a URL' => '/^(file_get_contents|fopen|file|readfile|copy|get_headers|get_meta_tags|getimagesize|exif_(read_data|thumbnail|imagetype)|md5_file|sha1_file|hash_(hmac_)?file|hash_update_file|parse_ini_file|simplexml_load_file|simplexmlelement::__construct|domdocument::(load|loadhtmlfile|schemavalidate|relaxngvalidate)|xmlreader::(open|setschema|setrelaxngschema)|gzopen|gzfile|readgzfile|bzopen|splfileobject::__construct|splfileinfo::openfile|mime_content_type|finfo_file|finfo::file|highlight_file|show_source|php_strip_whitespace|imagecreatefrom\w+|opendir|scandir|dir|file_exists|is_file|is_dir|is_link|is_readable|is_writable|is_writeable|is_executable|filesize|filemtime|fileatime|filectime|fileinode|fileowner|filegroup|fileperms|filetype|stat|lstat)$/',
    'write, move or remove a file' => '/^(file_put_contents|fwrite|fputs|fputcsv|fprintf|vfprintf|ftruncate|rename|symlink|link|move_uploaded_file|tempnam|tmpfile|touch|mkdir|rmdir|unlink|chmod|chown|chgrp|lchown|lchgrp|gzwrite|gzputs|image(png|gif|jpeg|webp|bmp|wbmp|xbm|gd|gd2|avif)|xmlwriter_open_uri|ftp_(get|nb_get|fget|nb_fget)|openssl_(pkcs7|cms)_(sign|encrypt|decrypt|verify)|openssl_\w+_export_to_file|posix_mkfifo|session_start|stream_copy_to_stream|splfileobject::(fwrite|fputcsv|ftruncate)|ziparchive::(open|extractto|addfromstring|addfile|addglob|addpattern|addemptydir|close)|phardata::(__construct|extractto|compress|decompress|converttodata|addfromstring|addfile|addemptydir|buildfromdirectory|buildfromiterator)|phar::(__construct|extractto|compress|decompress|converttodata|converttoexecutable)|sqlite3::(__construct|open|exec|query)|pdo::(__construct|exec)|domdocument::(save|savehtmlfile)|simplexmlelement::(asxml|savexml)|xmlwriter::openuri|xsltprocessor::transformtouri|dba_p?open)$/',
    'change a setting that does one of these' => '/^(ini_set|ini_alter|ini_restore|set_include_path|session_save_path)$/',
];

// A function whose name and parameters look like one of these effects but
// that no table above names: shown so that a new PHP's additions are seen.
function looks_effectful(ReflectionFunctionAbstract $f, string $name): bool {
    if (!preg_match('/(exec|shell|spawn|popen|write|save|put|export|extract|upload|mail|send|connect|socket|fetch|download|url|uri|listen)/', $name)) {
        return false;
    }
    foreach ($f->getParameters() as $p) {
        if (preg_match('/^(command|cmd|filename|file|path|to|destination|dest|directory|pathname|url|uri|hostname|host|address|local_filename|output_filename|uri)$/i', $p->getName())) {
            return true;
        }
    }
    return false;
}

// ---- why an entry is not hooked (name regex => reason) ----
$handle = 'writes through a handle or object whose open (fopen, gzopen, SplFileObject, ZipArchive::open, new PharData) was judged with its name and mode';
$reasons = [
    '/^pcntl_exec$/' => 'pcntl is not loaded under php-fpm; on the command line it is hooked (S) where the extension has it',
    '/^expect_popen$/' => 'not shipped by Debian',
    '/^imap_open$/' => 'the rsh/ssh pre-authentication that runs a command is off unless imap.enable_insecure_rsh (a system setting) is on',
    '/^dl$/' => 'defined by the SAPI after the extensions start (it cannot be wrapped); php-fpm and enable_dl=Off refuse it',
    '/^apache_setenv$/' => 'Apache module only',
    '/^spl_autoload$/' => 'includes through the engine\'s compile hook: judged by the include rules as a require of the file',
    '/^opcache_compile_file$/' => 'compiles a file into the cache without running it; an include of it is judged by the include rules',
    '/^assert$/' => 'PHP 8 never evaluates a string assertion',
    '/^phar::(mount|loadphar|mapphar|webphar|interceptfilefuncs)$/' => 'makes a phar\'s files includable; each include is judged by the include rules',
    '/^imap_mail$/' => 'not loaded here',
    '/^socket_(send|sendmsg|listen|accept)$/' => 'works on a socket whose connect, bind or create_listen was judged',
    '/^stream_socket_sendto$/' => 'works on a stream whose stream_socket_client or stream_socket_server was judged',
    '/^curl_(multi_add_handle|copy_handle)$/' => 'works on a handle whose curl_init and curl_setopt were judged',
    '/^ldap_connect$/' => 'not loaded here',
    '/^soapclient::/' => 'not loaded here',
    '/^(copy|fopen|file_get_contents)$/' => 'hooked (W)',
    '/^bzopen$/' => 'not loaded here',
    '/^finfo::file$/' => 'an alias of finfo_file (PHP gives both one handler): the extension wraps it with finfo_file',
    '/^(file_exists|is_file|is_dir|is_link|is_readable|is_writable|is_writeable|is_executable|filesize|filemtime|fileatime|filectime|fileinode|fileowner|filegroup|fileperms|filetype|stat|lstat)$/' => 'known limit: a test or a stat, which reaches a host only through ftp://; these are the most frequent calls of every application, so they are not hooked for cost',
    '/^(fwrite|fputs)$/' => 'hooked (W)',
    '/^(fputcsv|fprintf|vfprintf|ftruncate|gzwrite|gzputs|stream_copy_to_stream|splfileobject::ftruncate)$/' => $handle,
    '/^ziparchive::(addfromstring|addfile|addglob|addpattern|addemptydir|close)$/' => $handle,
    '/^phardata::(addfromstring|addfile|addemptydir|buildfromdirectory|buildfromiterator)$/' => $handle,
    '/^phar::(__construct|compress|decompress|converttoexecutable)$/' => 'writing a Phar archive needs phar.readonly=0, a system setting that is on by default',
    '/^(tempnam|tmpfile|touch|mkdir)$/' => 'creates an empty file or a folder under a name PHP or the caller gives: no code; what is written into it is judged at the write',
    '/^(chmod|chown|chgrp|lchown|lchgrp)$/' => 'changes mode or owner: PHP runs a script whatever its mode; chmod +x in a command is judged by the command rules',
    '/^(unlink|rmdir)$/' => 'known limit: removing is not judged (an upload folder\'s .htaccess that switches PHP off can be removed); called by every cache, so not hooked for cost',
    '/^ftp_(fget|nb_fget)$/' => $handle,
    '/^posix_mkfifo$/' => 'creates a named pipe: no code (mkfifo in a command is judged by the reverse-shell rules)',
    '/^session_start$/' => 'writes the session file under session.save_path, named sess_ID by PHP: never a PHP name; an include of it is judged by the include rules',
    '/^sqlite3::(exec|query)$|^pdo::exec$/' => 'known limit: SQL is not judged (ATTACH DATABASE \'x.php\' writes a file); hooking every query would cost every database call. A script in an upload folder is stopped when it opens the database (24205), a PHP-named database file anywhere (24209)',
    '/^dba_p?open$/' => 'not loaded here',
    '/^ini_restore$/' => 'restores the server\'s value: no new effect',
    '/^set_include_path$/' => 'decides where a relative include looks; the file it finds is judged by the include rules',
    '/^session_save_path$/' => 'decides where session files go (named sess_ID by PHP); an include of one is judged by the include rules',
    // Named like an effect, without one.
    '/^is_uploaded_file$/' => 'no effect: a test',
    '/^(escapeshellcmd|escapeshellarg|parse_url)$/' => 'no effect: works on text',
    '/^imagecreatefromstring$/' => 'no effect: decodes an image from memory',
    '/^(stream_socket_recvfrom|socket_recvfrom|socket_recv|socket_getsockname|socket_getpeername|socket_addrinfo_explain)$/' => 'reads from or describes a socket whose opening was judged',
    '/^socket_addrinfo_lookup$/' => 'known limit: a name lookup, not hooked (gethostbyname, dns_get_record and the like are)',
    '/^(curl_file_create|curlfile::__construct|curlstringfile::__construct)$/' => 'names a file for an upload that curl_exec (judged) makes',
    '/^ftp_exec$/' => 'runs a command on the FTP server, not here; ftp_connect is judged',
    '/^ftp_(nb_)?f?put$/' => 'sends a file over a connection whose ftp_connect was judged',
    '/^readline_write_history$/' => 'known limit: php-cli only (readline); writes its history file under the name given',
];
// Names the rules hook that a PHP may lack.
$absent_reasons = [
    '/^create_function$/' => 'removed in PHP 8; hooked for older hosts',
    '/^pcntl_exec$/' => 'pcntl is not loaded here',
    '/^curl_/' => 'curl is not loaded here',
    '/^(socket_|stream_socket_server)/' => 'sockets is not loaded here',
    '/^mb_/' => 'mbstring is not loaded here',
    '/^(ziparchive|phar|phardata|sqlite3|pdo|domdocument|simplexmlelement|xmlwriter|xmlreader|xsltprocessor|ffi)::|^(xmlwriter_|simplexml_|image|exif_)/' => 'its extension is not loaded here',
    '/^(eval|include|include_once|require|require_once)$/' => 'a construct, watched through the compile hooks',
    '/^ftp_/' => 'ftp is not loaded here',
    '/^(pg_|mysqli)/' => 'its extension is not loaded here',
    '/^finfo_file|mime_content_type$/' => 'fileinfo is not loaded here',
    '/^gz|^readgzfile$/' => 'zlib is not loaded here',
];

// ---- this PHP's functions and methods ----
$entries = []; // lower name => [display name, extension]
foreach (get_defined_functions()['internal'] as $name) {
    $entries[strtolower($name)] = [$name, (new ReflectionFunction($name))->getExtensionName() ?: 'Core'];
}
$methods = [];
foreach (get_declared_classes() as $class) {
    $rc = new ReflectionClass($class);
    if (!$rc->isInternal()) {
        continue;
    }
    foreach ($rc->getMethods(ReflectionMethod::IS_PUBLIC) as $m) {
        if ($m->getDeclaringClass()->getName() !== $rc->getName()) {
            continue; // an inherited method is hooked with the one it inherits
        }
        $key = strtolower($rc->getName() . '::' . $m->getName());
        $entries[$key] = [$rc->getName() . '::' . $m->getName(), $rc->getExtensionName() ?: 'Core'];
        $methods[$key] = $m;
    }
}

$rows = [];  // effect => list of [name, extension, how]
$uncovered = [];
$effect_of = function (string $key) use ($effects, $methods) {
    foreach ($effects as $effect => $re) {
        if (preg_match($re, $key)) {
            return $effect;
        }
    }
    $f = $methods[$key] ?? (function_exists($key) ? new ReflectionFunction($key) : null);
    return $f !== null && looks_effectful($f, $key) ? 'named like one of these (to classify)' : null;
};
$reason_of = function (string $key, array $table) {
    foreach ($table as $re => $reason) {
        if (preg_match($re, $key)) {
            return $reason;
        }
    }
    return null;
};
foreach ($entries as $key => [$name, $extension]) {
    $effect = $effect_of($key);
    if ($effect === null) {
        continue;
    }
    if (isset($hooked[$key])) {
        $letter = $hooked[$key][0];
        $how = "hooked: `$letter`" . (isset($letter_names[$letter]) ? " ({$letter_names[$letter]})" : '');
    } else {
        $how = $reason_of($key, $reasons);
        if ($how === null) {
            $uncovered[] = $name;
            $how = '**not covered**';
        }
    }
    $rows[$effect][] = [$name, $extension, $how];
}
// The constructs.
foreach (['eval' => 'include or compile code', 'include' => 'include or compile code', 'include_once' => 'include or compile code',
          'require' => 'include or compile code', 'require_once' => 'include or compile code', '`...` (backticks)' => 'run a command'] as $name => $effect) {
    $how = $name[0] === '`' ? 'compiled as a call of shell_exec: hooked with it' : (isset($hooked[$name]) ? "hooked: `{$hooked[$name][0]}` (compile hooks)" : '**not covered**');
    if ($how === '**not covered**') {
        $uncovered[] = $name;
    }
    $rows[$effect][] = [$name, 'construct', $how];
}
$absent = [];
foreach ($hooked as $key => [$letter, $name]) {
    if (isset($entries[$key]) || in_array($key, ['eval', 'include', 'include_once', 'require', 'require_once'], true)) {
        continue;
    }
    $reason = $reason_of($key, $absent_reasons);
    if ($reason === null) {
        $uncovered[] = "$name (hooked by the rules, unknown to this PHP)";
        $reason = '**unknown to this PHP**';
    }
    $absent[] = [$name, $letter, $reason];
}

// ---- the section ----
$out = [];
$out[] = '## Effect inventory';
$out[] = '';
$out[] = 'Generated by `scripts/effect-inventory.sh` from the function and class tables of ' .
         'PHP ' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION . ' with every extension of this Debian installation loaded ' .
         '(' . implode(', ', array_map('strtolower', get_loaded_extensions())) . '): each function or method that has ' .
         'one of these effects, the letter the default rules hook it under, or why it is not hooked. Run it again ' .
         'after a PHP upgrade (`--write rules/README.md`) and read the difference; `--check` fails on an entry that ' .
         'is neither hooked nor explained. A method is listed in the class that declares it; the classes that ' .
         'inherit it are hooked with it.';
$order = array_keys($effects);
$order[] = 'named like one of these (to classify)';
foreach ($order as $effect) {
    if (empty($rows[$effect])) {
        continue;
    }
    usort($rows[$effect], fn($a, $b) => strcasecmp($a[0], $b[0]));
    $out[] = '';
    $out[] = "### " . ucfirst($effect);
    $out[] = '';
    $out[] = '| function or method | extension | hooked, or why not |';
    $out[] = '|---|---|---|';
    foreach ($rows[$effect] as [$name, $extension, $how]) {
        $out[] = "| `$name` | $extension | $how |";
    }
}
if ($absent) {
    usort($absent, fn($a, $b) => strcasecmp($a[0], $b[0]));
    $out[] = '';
    $out[] = '### Hooked by the rules, not defined by this PHP';
    $out[] = '';
    $out[] = '| name | letter | why |';
    $out[] = '|---|---|---|';
    foreach ($absent as [$name, $letter, $reason]) {
        $out[] = "| `$name` | `$letter` | $reason |";
    }
}
$section = implode("\n", $out) . "\n";

if ($write !== null) {
    $begin = '<!-- effect inventory: generated by scripts/effect-inventory.sh, do not edit by hand -->';
    $end = '<!-- end of the effect inventory -->';
    $readme = file_get_contents($write);
    $a = strpos($readme, $begin);
    $b = strpos($readme, $end);
    if ($a === false || $b === false || $b < $a) {
        fwrite(STDERR, "effect-inventory: $write has no marker lines\n");
        exit(2);
    }
    $readme = substr($readme, 0, $a + strlen($begin)) . "\n" . $section . substr($readme, $b);
    file_put_contents("$write.tmp", $readme);
    rename("$write.tmp", $write);
} elseif (!$check) {
    echo $section;
}
if ($check && $uncovered) {
    fwrite(STDERR, "effect inventory: neither hooked nor explained:\n  " . implode("\n  ", $uncovered) . "\n");
    exit(1);
}
exit(0);
