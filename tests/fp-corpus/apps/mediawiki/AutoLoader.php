<?php
// at: www/w/includes/AutoLoader.php
// MediaWiki's class autoloader: a class map of file names, each required.
class AutoLoader {
    public static $autoloadClasses = [
        'UploadBase' => __DIR__ . '/upload/UploadBase.php',
        'UploadFromFile' => __DIR__ . '/upload/UploadFromFile.php',
        'UploadFromUrl' => __DIR__ . '/upload/UploadFromUrl.php',
        'UploadStash' => __DIR__ . '/upload/UploadStash.php',
    ];
    public static function autoload($className) {
        $filename = self::$autoloadClasses[$className] ?? false;
        if ($filename !== false) {
            require $filename;
        }
    }
}
spl_autoload_register([AutoLoader::class, 'autoload']);
