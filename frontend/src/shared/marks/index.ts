export { EmberMeter, meterDot, type EmberMeterProps, type MeterDot } from './EmberMeter';
export { FireSwirl, swirlShape, type FireSwirlProps } from './FireSwirl';
export { AppMark, type AppMarkProps } from './AppMark';
